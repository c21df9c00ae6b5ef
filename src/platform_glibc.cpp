// The side of the seam tied to glibc's stream internals.
#include <cstdio>

#include "platform.h"

// No lock and no stdio call: the lock could be held by the very code the handler interrupted.
// The caller guarantees that no stdio call on standard output is midway, so the two fields
// agree with each other.
Bytes stdout_unwritten() { return {stdout->_IO_write_base, stdout->_IO_write_ptr}; }
