// JournalRotate: switches the transaction journal between TRANREC_A and TRANREC_B, archiving the
// period before into TRANREC_HISTROY. Run from the command line or a scheduler; no options.
#include "rotate.h"

#include <cstdio>

int main() { return journal::Rotate(stdout); }
