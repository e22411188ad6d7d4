// Merging an answer's fields into a saved context (internal to libzevsys30).
//
// Both buffers hold a whole message (head and body, the body followed by a NUL). The result is what
// setting each answer field into the context in turn with FmlSetN gives: the context's element of that
// name (the first one, if it holds several) goes, the answer's element is appended, and a field that
// would take the message past 32767 bytes or whose name is not a field name is skipped and logged.
#pragma once

namespace trn {

// One pass over both bodies when the context is a run of well-formed elements with no NUL inside
// (what every writer of a context leaves); otherwise union_by_fields.
void union_fields(char *context, const char *answer);
// The field-by-field merge: one FmlSetN per answer field, each walking the context from its start.
void union_by_fields(char *context, const char *answer);

}  // namespace trn
