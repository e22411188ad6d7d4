/* A route plug-in of the route engine's tests that lacks SwitchDeal. */
int SwitchDealMissing(char *buf)
{
    (void)buf;
    return 0;
}
