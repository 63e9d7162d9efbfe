// Handing the memory that connection threads freed back to the system once the load has fallen.
#pragma once

#include <chrono>

namespace kelvaro {

// Hands back to the system the free memory of every heap of the allocator (malloc_trim), unless
// another call began to do so less than `atMostEvery` ago. A connection thread calls it as it
// ends, its idle lifetime having passed without a connection, that is, once the load it served
// has fallen.
//
// Why: the allocator keeps what a thread frees in that thread's heap for its next allocations,
// and gives a heap's free pages back by itself only from its top, which the games and the other
// values that outlive a request pin. So a crowd of readers of big pages (each holding a batch, a
// main page its listing) would leave the process holding their peak for good, for later crowds
// only. Trimming as a thread ends costs no answer anything, and happens at most once per
// `atMostEvery` however many threads end together. With `atMostEvery` shorter than the threads'
// idle lifetime no connection's memory is missed: when an ending thread skips its trim, the trim
// that made it skip began after the thread's last connection had closed.
//
// What it does not reach: malloc_trim hands back the free pages inside every heap, but not the
// free top of a per-thread heap, which shrinks only when a block next to it is freed. Trimming as
// the first thread of a crowd ends, before the others free what they cached for themselves at
// their end, lets those last frees shrink the tops; trimming after them was measured to leave
// much more (a crowd's whole peak, for a first crowd of record readers).
void handBackFreedMemory(std::chrono::nanoseconds atMostEvery);

}  // namespace kelvaro
