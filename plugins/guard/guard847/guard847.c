/*
 * libguard847_hand (the hand-written reference of the generated libguard847): security queue 847 has
 * no configured security scripts. Every message is refused
 * (302006, untouched), never passed unchecked.
 */
#include "guardkit.h"

int doFunSecu(void)
{
    return guard_dispatch(NULL, 0);
}
