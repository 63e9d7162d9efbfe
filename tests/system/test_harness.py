"""The harness itself: a server counts as started only when its own process listens on its port."""

import os
import socket
import unittest
from unittest import mock

import harness
from harness import Server


def busy_listener():
    """A socket of this test process listening on a loopback port (the other "server")."""
    busy = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    busy.bind(("127.0.0.1", 0))
    busy.listen(1)
    return busy


class HarnessTest(unittest.TestCase):
    def test_a_port_held_by_another_process_is_never_taken_for_the_server(self):
        with busy_listener() as busy:
            port = busy.getsockname()[1]
            # The listener is found as this process's own.
            self.assertTrue(harness.listens_on(os.getpid(), port))
            server = Server(port=port)
            with self.assertRaises(harness.PortTaken) as failure:
                with server:
                    pass
            self.assertIn(str(port), str(failure.exception))

    def test_a_chosen_port_that_was_taken_meanwhile_is_chosen_again(self):
        with busy_listener() as busy:
            taken = busy.getsockname()[1]
            with mock.patch.object(harness, "free_port", side_effect=[taken, harness.free_port()]):
                with Server() as server:
                    self.assertNotEqual(server.port, taken)
                    self.assertTrue(harness.listens_on(server.process.pid, server.port))
                    self.assertEqual(server.get("/start").status, 200)


if __name__ == "__main__":
    unittest.main()
