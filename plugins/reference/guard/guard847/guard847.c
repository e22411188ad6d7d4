/*
 * libguard847_hand: the hand-written reference the security plug-in tests
 * (plugins/guard/guardkit/tests) hold the generated libguard847 against; the security queue loads
 * the generated one (plugins/guard/guardgen), never this. Security queue 847 has no configured
 * security scripts. Every message is refused (302006, untouched), never passed unchecked.
 */
#include "guardkit.h"

int doFunSecu(void)
{
    return guard_dispatch(NULL, 0);
}
