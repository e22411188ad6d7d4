/* The dispatcher every security plug-in carries (guardkit.h). */
#include "guardkit.h"

#include <stdio.h>
#include <string.h>

/* A head text field equals text (shorter than the field) when they agree up to text's terminator. */
static int head_text_is(const char *field, size_t width, const char *text)
{
    /* A business number "10002" matches only a field that ends after the "2"; "100020" differs at
       the sixth byte. A field without a terminator is read no further than its width. */
    return strncmp(field, text, width) == 0;
}

int guard_dispatch(const struct secu_row *rows, size_t n)
{
    MSGHEAD *plMsgHead = (MSGHEAD *)pgCommArea;
    size_t i;

    for (i = 0; i < n; ++i) {
        const struct secu_row *r = &rows[i];
        if (plMsgHead->iMsgClass != r->msg_class)
            continue;
        if (!head_text_is(plMsgHead->BusiNum, sizeof plMsgHead->BusiNum, r->busi_num))
            continue;
        if (!head_text_is(plMsgHead->aTrncode, sizeof plMsgHead->aTrncode, r->trncode))
            continue;
        if (plMsgHead->iSwitch_num != r->switch_num || plMsgHead->iSecu_num != r->secu_num)
            continue;
        /* All five keys agree here, and the script's result goes back unchanged. */
        return r->script();
    }
    /* The refusal only logs and returns: nothing is sent and no field is set. */
    kolDebug("doFunSecu notfound aTrncode[%.*s]BusiNum[%.*s]iMsgClass[%d]iSwitch_num[%d]iSecu_num[%d] ",
             (int)strnlen(plMsgHead->aTrncode, sizeof plMsgHead->aTrncode), plMsgHead->aTrncode,
             (int)strnlen(plMsgHead->BusiNum, sizeof plMsgHead->BusiNum), plMsgHead->BusiNum,
             plMsgHead->iMsgClass, plMsgHead->iSwitch_num, plMsgHead->iSecu_num);
    return ZEV_NO_SCRIPT;
}

void guard_field(char *to, const char *name, int new_message)
{
    /* The size of to is not passed, so the caller must give GUARD_FLD bytes; a value over 2047
       characters is cut. A null from the accessor becomes an empty string. */
    const char *v = new_message ? _FunNewFmlGet((char *)name) : _FunFmlGet((char *)name);
    snprintf(to, GUARD_FLD, "%s", v != NULL ? v : "");
}
