/*
 * libguard851_hand: the hand-written reference the security plug-in tests
 * (plugins/guard/guardkit/tests) hold the generated libguard851 against; the security queue loads
 * the generated one (plugins/guard/guardgen), never this. It holds the security scripts of security
 * queue 851, the ISO 8583 link 440 (business number "10002"). Class-12 rows put the MAC of a
 * request to the link into CS_msg_authncode; class-11 rows compare the MAC of the link's answer
 * with the one it carries (iSecuStatus "000" equal, "001" not).
 */
#include "guardkit.h"

/* ---- condition functions ---- */

static short _Fun_Num_0(void)
{
    char CS_mestypeid[GUARD_FLD];

    guard_field(CS_mestypeid, "CS_mestypeid", 0);
    return _FunNOT(MacDeal(CS_mestypeid));
}

static short _Fun_Num_1(void)
{
    char Mac_Out[GUARD_FLD];

    guard_field(Mac_Out, "Mac_Out", 0);
    return (short)_ZEVFmlSet("CS_msg_authncode", Mac_Out);
}

static short _Fun_Num_2(void)
{
    char CS_mestypeid[GUARD_FLD];

    guard_field(CS_mestypeid, "CS_mestypeid", 0);
    return _FunNOT(MacDeal(CS_mestypeid));
}

static short _Fun_Num_3(void)
{
    char Mac_Out[GUARD_FLD], CS_msg_authncode[GUARD_FLD];

    guard_field(Mac_Out, "Mac_Out", 0);
    guard_field(CS_msg_authncode, "CS_msg_authncode", 0);
    return _FunSEQ(Mac_Out, CS_msg_authncode);
}

/* ---- scripts ---- */

static int _FunSecu440_85100(void)
{
    if (_Fun_Num_0())
        _Fun_Num_1();
    return SUCCESS;
}

static int _FunSecu440_85101(void)
{
    if (_Fun_Num_2()) {
        if (_Fun_Num_3())
            _ZEVFmlSet("iSecuStatus", "000");
        else
            _ZEVFmlSet("iSecuStatus", "001");
    }
    return SUCCESS;
}

static const struct secu_row secu_rows[] = {
    {11, "10002", "1006", 1, 2, _FunSecu440_85101}, {11, "10002", "2002", 1, 2, _FunSecu440_85101},
    {11, "10002", "2003", 1, 2, _FunSecu440_85101}, {11, "10002", "2003", 2, 2, _FunSecu440_85101},
    {11, "10002", "2003", 3, 2, _FunSecu440_85101}, {11, "10002", "2004", 1, 2, _FunSecu440_85101},
    {11, "10002", "2004", 2, 2, _FunSecu440_85101},
    {12, "10002", "1004", 1, 1, _FunSecu440_85100}, {12, "10002", "1004", 2, 1, _FunSecu440_85100},
    {12, "10002", "1004", 3, 1, _FunSecu440_85100}, {12, "10002", "1006", 1, 1, _FunSecu440_85100},
    {12, "10002", "1006", 2, 1, _FunSecu440_85100}, {12, "10002", "1006", 3, 1, _FunSecu440_85100},
    {12, "10002", "1014", 1, 1, _FunSecu440_85100}, {12, "10002", "1014", 2, 1, _FunSecu440_85100},
    {12, "10002", "1014", 3, 1, _FunSecu440_85100}, {12, "10002", "2002", 1, 1, _FunSecu440_85100},
    {12, "10002", "2003", 1, 1, _FunSecu440_85100}, {12, "10002", "2003", 2, 1, _FunSecu440_85100},
    {12, "10002", "2003", 3, 1, _FunSecu440_85100}, {12, "10002", "2004", 1, 1, _FunSecu440_85100},
    {12, "10002", "2004", 2, 1, _FunSecu440_85100},
};

int doFunSecu(void)
{
    return guard_dispatch(secu_rows, sizeof secu_rows / sizeof secu_rows[0]);
}
