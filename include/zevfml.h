/*
 * zevfml.h - field accessors for generated code (libzevfml).
 *
 * Generated route, flow, security and layout code reads and writes the process buffers pgCommArea and
 * pgNewCommArea only through these accessors, calling them with literal names and positions and using
 * the text result at once.
 *
 * Results:
 *  - Text results live in buffers that the next call overwrites: most in the shared alFmlTmp (valid
 *    until the next accessor call of any kind); _FunFmlGet, _CvFmlGet, _FunNewFmlGet and _FunNSP1
 *    each keep a static buffer of their own. A result is never a null pointer: an accessor with
 *    nothing to return gives the empty text (zerobuf).
 *  - Named getters copy the field name into alFmlTmp and return the stored text unchanged (escaped:
 *    NUL as "^0", '^' as "^^"). Getters by position escape the raw bytes they take (except the bytes of
 *    a length-prefixed item). Setters store the text they are given unchanged.
 *  - Setters answer 0, or -1 when the message would pass 32767 bytes (the body stays as it was).
 *  - Number getters answer -1 (-1.0) for a missing field, which a stored -1 cannot be told from.
 *
 * Positions and lengths are cut to what lies inside the body (or value, or file) and inside the
 * result buffer; nothing outside is ever read or written. Data files are "<home>/log/data/<name>"
 * with home sgZevPath (ZEV_DIR when that is empty); only plain file names are accepted.
 *
 * Trace lines are written at log level 2 (the item length and offset lines of _FunNSPHEXCPR and
 * _FunNSPHEXCPRPOS at every level); the value of a named field is shown masked by its name, and a
 * stretch taken by position as text that fails closed (StrOpaqueMask of zevplat.h: the values of
 * tagged fields in it masked by name, and of the rest no byte from which a digit can be read back).
 * Refusals are error lines.
 */
#ifndef ZEVFML_H
#define ZEVFML_H

#ifdef __cplusplus
extern "C" {
#endif

extern char alFmlTmp[32767];  /* the shared result buffer */
extern char zerobuf[2];       /* the empty result */

/* ---- Setters of a named field (0 or -1) ---- */

int   _ZEVFmlSet(char *FldName, char *FldVal);          /* in pgCommArea */
int   _ZEVNewFmlSet(char *FldName, char *FldVal);       /* in pgNewCommArea */
int   _ZEVFunFmlSet(char *FldName, char *FldVal);       /* in pgCommArea */
int   _ZEVNewFmlSetInt(char *FldName, int IntVal);      /* "%d" of IntVal in pgNewCommArea */
/* Appends psCatVal to the un-escaped value (up to its first NUL; "" when missing) and stores the
 * result unchanged; both texts of at most 8195 bytes. */
int   _FunFmlCat(char *psFldName, char *psCatVal);      /* pgCommArea */
int   _FunNewFmlCat(char *psFldName, char *psCatVal);   /* pgNewCommArea */

/*
 * Binary name/length/value list of at most 32767 bytes, owned by the caller: each entry is the name,
 * a NUL, a 16-bit value length (host order) and the value bytes. Replaces the value of the entry
 * named name or appends an entry, and updates *pilLen. 0, or -1 when the list would pass 32767 bytes
 * or is not well formed (the list is left as it was).
 */
int   ZEVSetFmlVal(char *psList, short *pilLen, char *name, short ilValLen, char *psVal);

/* Writes the text sDatabuf to the data file sFilename (created or emptied); 0, or -1. */
int   _FunSaveDATA(char *sFilename, char *sDatabuf);

/* ---- Getters of a named field as text ---- */

char *_FunFmlGet(char *alParam);                        /* pgCommArea, own buffer */
char *_CvFmlGet(char *alParam);                         /* the same, buffers cleared first */
char *_FunNewFmlGet(char *alParam);                     /* pgNewCommArea, own buffer */
/* len bytes of the stored value from its 0-based offset pos, escaped into alFmlTmp. */
char *_FunFmlGetNSP(char *alParam, int pos, int len);
char *_FunFmlGetNSPFromNew(char *alParam, int pos, int len);

/* ---- Getters of a named field of pgCommArea as a number ---- */

int   _FunFmlGetInt(char *alParam);                     /* atoi of the value */
short _FunFmlGetShort(char *alParam);                   /* atoi cut to 16 bits */
float _FunFmlGetFloat(char *alParam);                   /* read with "%f" */

/* ---- Getters of a raw stretch of the pgCommArea body by 1-based position ---- */

char *_FunNSP(int pos, int len);                        /* at most len bytes, escaped, alFmlTmp */
char *_FunNSP1(int pos, int len);                       /* the same into its own 8196-byte buffer */
char *_FunNSPHEX(int pos, int len);                     /* len bytes, escaped, alFmlTmp cleared first */
/*
 * A run of items, each a one-byte length (0 to 127) and that many bytes, starts at pos. Item n
 * (from 1): iFlag 0 its bytes as they stand, 1 its length as decimal text, otherwise "". The empty
 * text when the item does not lie inside the body.
 */
char *_FunNSPHEXCPR(int pos, int n, int iFlag);
/* The 1-based index, counted from pos, of the first byte after item n; 0 when it is not inside. */
int   _FunNSPHEXCPRPOS(int pos, int n);
/* len bytes from the 1-based position pos of the data file sFilename, escaped; "" when unreadable
 * or shorter. */
char *_FunFileNSP(char *sFilename, int pos, int len);

/* ---- Helpers, result in alFmlTmp ---- */

/* The pgCommArea head value named by keyword: "TRANCODE", "LENGTH", "PRENAME", "DESTNAME",
 * "BEGNAME", "IP", "TRANID" (exact); numbers as decimal text; "" for any other keyword. */
char *_FunGetMSGHEAD(char *keyword);
char *_FunSetVal(char *text);                           /* a copy of text */
char *_ZEVGERNAME(char *name, short n);                 /* "%s%d": AMT and 3 give AMT3 */

#ifdef __cplusplus
}
#endif

#endif /* ZEVFML_H */
