/*
 * dbaccess.h - database connection with enciphered credentials (libdbaccess).
 *
 * Results are SQLCODE values: 0 done, 100 not found, negative errors (-803 duplicate key, -911 lock
 * time-out or deadlock, -305 NULL without an indicator); -1 when the settings cannot be read.
 */
#ifndef DBACCESS_H
#define DBACCESS_H

#ifdef __cplusplus
extern "C" {
#endif

int ZEVDbopen(void);
int ZEVDbclose(void);
int begin_work(void);
int commit_work(void);
int rollback_work(void);

#ifdef __cplusplus
}
#endif

#endif /* DBACCESS_H */
