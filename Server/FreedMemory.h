// Handing the memory that connection threads freed back to the system once the load has fallen.
#pragma once

#include <chrono>

namespace kelvaro {

// How long no connection thread must have ended before the memory is handed back, and the
// longest an ending thread waits for that.
inline constexpr std::chrono::milliseconds freedMemorySettle{100};
inline constexpr std::chrono::milliseconds freedMemoryLongestWait{1000};

// Called by a connection thread as it ends, its idle lifetime having passed without a connection,
// that is, once the load it served has fallen: hands back to the system the free memory of every
// heap of the allocator (malloc_trim) once no other thread has ended for freedMemorySettle (or
// freedMemoryLongestWait has passed). While one thread waits for that, the others that end go on
// without a wait: one trim serves them all.
//
// Why: the allocator keeps what a thread frees in that thread's heap for its next allocations, and
// gives a heap's free pages back by itself only from its top, which the games and the other values
// that outlive a request pin. So a crowd of readers of big pages (each holding a batch, a main
// page its listing) would leave the process holding their peak for good, for later crowds only.
// Trimming as threads end costs no answer anything; waiting for the others of a crowd to end
// first lets the trim also take what each thread kept cached for itself and frees as it ends.
void handBackFreedMemory();

}  // namespace kelvaro
