// ShareAdmin's view of the node's IPC table (zevipc.h): list every object, remove every object,
// and say which objects stop -i.
#pragma once

#include <cstdio>

namespace shareadmin {

// -l: one line per object of the table with its key, id, size and attach count; 0, or 255 when an
// object could not be read (the line says why).
int ListObjects(FILE *out);

// The second half of -d: removes every object of the table that is still there (the recovery
// worker's step table and pack memory, and whatever the platform segment's removal left). 0, or 255
// after a line on standard error for each object that stays.
int RemoveObjects();

// After -i was refused: a line on standard error for each segment that other processes hold.
void ReportAttached();

// After -i was refused: a line on standard error for each object of -i that breaks the node's owner
// rule (zevipc.h), naming its id, key, owner and mode.
void ReportRefused();

}  // namespace shareadmin
