// isoelement.h - where a data element lies in a message, for the codec's own dump (inside libisomsg).
#pragma once

namespace isomsg {

// An element on the wire: its length prefix, then its data bytes.
struct Element {
    int prefix = 0;      // bytes of the length prefix
    int data = 0;        // bytes of the data behind it
    bool ascii = false;  // the data are ASCII characters as they stand (types 4, 8-10, 14-16)
};

// Measures the element of the given coding at byte offset pos of the received message msg, with the
// checks of UnpackBuf. false where UnpackBuf would refuse it.
bool ElementAt(const char *msg, int pos, short maxlen, short type, Element &e);

}  // namespace isomsg
