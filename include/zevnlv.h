/*
 * zevnlv.h - name-length-value lists (libzevfml), the text layout of peers whose messages are a run
 * of named values. Called by generated channel layouts of that kind.
 *
 * A list is a NUL-terminated text of entries one after another, nothing between them:
 *   [name length: 4 decimal digits][name][value length: 4 decimal digits][value]
 * e.g. "0002AB0003123". Lengths count bytes, so names and values have at most 9999 bytes. Entries
 * keep the order they were appended in; a name may occur twice, and the reader finds the first.
 *
 * Results: 0, or -1.
 */
#ifndef ZEVNLV_H
#define ZEVNLV_H

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the value of the first entry called name into value (room: the longest value + 1) and
 * terminates it. -1, with value empty, when there is none, or when the walk meets a length that is
 * not four digits or an entry that runs past the end of the list (entries before it are found). */
int NlvGet(char *name, char *value, char *buf);
/* Appends the entry name = value at the end of the text buf, whose room the caller keeps. -1, with
 * nothing appended, for a name or value above 9999 bytes. */
int NlvAdd(char *name, char *value, char *buf);
/* Present in the interface; they do nothing and answer 0. */
int NlvSet(char *name, char *value, char *buf);
int NlvDel(char *name, char *buf);

#ifdef __cplusplus
}
#endif

#endif /* ZEVNLV_H */
