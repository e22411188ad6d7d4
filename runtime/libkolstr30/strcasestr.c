/* Case-blind substring search; an empty find gives s. Kept in C: C++ declares its own overloads. */
#define _GNU_SOURCE
#include <string.h>
#include <strings.h>

char *strcasestr(const char *s, const char *find)
{
    size_t n = strlen(find);
    if (n == 0)
        return (char *)s;
    for (; *s != '\0'; ++s)
        if (strncasecmp(s, find, n) == 0)
            return (char *)s;
    return NULL;
}
