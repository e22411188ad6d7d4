/*
 * kolpack.h - the tagged field body (libkolpack30).
 *
 * A message body is a run of elements "<name>value</name>" behind the 1104-byte head, iBodylen
 * bytes long and followed by a NUL. Fields are found by walking the elements from the start of the
 * body: an element is its opening tag, the value up to the first closing tag of its own name, and
 * that closing tag. So text inside a value never poses as another field. Setting a field removes its
 * element and appends the new one at the end of the body.
 *
 * Names are 1 to 252 characters, without '<' or '>' and not starting with '/'. A set never makes a
 * body that reads otherwise than it was written: it refuses such a name, and a value that holds the
 * closing tag of its own field ("</name>"). Head plus body never exceed 32767 bytes: a set that would
 * pass that leaves the buffer byte for byte as it was. A refused set changes nothing.
 *
 * All functions answer 0 or -1.
 */
#ifndef KOLPACK_H
#define KOLPACK_H

#ifdef __cplusplus
extern "C" {
#endif

#define iFMLNAMEMAX 252

/* Copies the value of pName into pBuffer (which must hold the longest value: 32767 bytes). */
int FmlGet(char *pName, char *pBuffer, char *FmlBuf);
/* As FmlGet, but copies at most size-1 bytes and always terminates; -1 also when the value is cut. */
int FmlGetN(const char *pName, char *pBuffer, int size, const char *FmlBuf);
/* Removes the element of pName; -1 when missing (nothing changes). */
int FmlDel(char *pName, char *FmlBuf);
/* Sets pName to the text pBuffer; the element moves to the end. -1 when it would not fit, or when the
 * name or the value is refused (above). */
int FmlSet(char *pName, char *pBuffer, char *FmlBuf);
/* As FmlSet with a value of len bytes (no NUL needed; a value holding a NUL is refused). */
int FmlSetN(const char *pName, const char *pValue, int len, char *FmlBuf);
/*
 * Whether the body is a run of well-formed elements and nothing else (no NUL inside iBodylen, no
 * bytes behind the last element): 0, or -1 with *pBadPos (when not NULL) the body offset where the
 * walk stopped. A body from outside that fails it would read as missing fields behind that offset.
 */
int FmlCheck(const char *FmlBuf, int *pBadPos);
/*
 * Element walk: *pos is the body offset to start from (0 for the first element). Answers 0 with the
 * element's name and value (pointers into FmlBuf, not terminated) and *pos moved behind it, 1 at the
 * end of the body, -1 where the body is not a run of well-formed elements.
 */
int FmlNext(const char *FmlBuf, int *pos, const char **name, int *namelen, const char **value, int *vallen);

#ifdef __cplusplus
}
#endif

#endif /* KOLPACK_H */
