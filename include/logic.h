/*
 * logic.h - the logic functions of the configuration scripts (liblogic).
 *
 * Route and security condition functions and some transaction user functions combine their
 * comparisons with these. All four answer a short truth value: 1 when the condition holds, 0 when not.
 * _FunSEQ takes two texts (a null pointer reads as the empty text); the others take truth values
 * widened to int, in the order of the expression.
 */
#ifndef LOGIC_H
#define LOGIC_H

#ifdef __cplusplus
extern "C" {
#endif

short _FunSEQ(char *value, char *literal);   /* the two texts are equal */
short _FunNOT(int x);                        /* x is 0 */
short _FunOR(int x, int y);                  /* x or y is nonzero */
short _FunOR3(int x, int y, int z);          /* any of the three is nonzero */

#ifdef __cplusplus
}
#endif

#endif /* LOGIC_H */
