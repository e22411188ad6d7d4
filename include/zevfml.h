/*
 * zevfml.h - field accessors for generated code (libzevfml).
 *
 * Generated route, flow, security and layout code reads and writes the process buffers pgCommArea and
 * pgNewCommArea only through these accessors. Text results live in buffers that the next call
 * overwrites: most in the shared alFmlTmp, some in a static buffer of their own. A missing field reads
 * as the empty text, never as a null pointer. Named getters return the stored (escaped) text; getters
 * by position escape the raw bytes they take.
 */
#ifndef ZEVFML_H
#define ZEVFML_H

#ifdef __cplusplus
extern "C" {
#endif

extern char alFmlTmp[32767];
extern char zerobuf[2];

char *_FunFmlGet(char *name);
char *_FunNewFmlGet(char *name);
int   _ZEVFmlSet(char *name, char *value);
char *_FunNSP(int pos, int len);

#ifdef __cplusplus
}
#endif

#endif /* ZEVFML_H */
