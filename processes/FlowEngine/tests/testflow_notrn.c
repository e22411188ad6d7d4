/* A flow plug-in of the flow engine's tests that lacks TrnDealSpt. */
int ZEVGetChnl(void)
{
    return 991;
}
