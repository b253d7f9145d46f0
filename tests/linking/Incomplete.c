/* A device library with every operation but ADC_BulkContinuousEnd: a program must refuse it at start. */
#include "device/Kalvex.h"

/* Bit 0 alone is set, so one device is reported, in slot 0. */
uint32_t GetDevices(void) {
    return 1;
}
uint32_t QueryDeviceInfo(int32_t DeviceIndex, uint32_t *ProductId, uint32_t *NameSize, char *Name,
                         uint32_t *Reserved1, uint32_t *Reserved2) {
    (void)DeviceIndex, (void)NameSize, (void)Name, (void)Reserved1, (void)Reserved2;
    /* Only the product is written; the name and its size stay as the caller set them. */
    if (ProductId)
        *ProductId = 0x8045;
    return 0;
}
uint32_t ADC_QueryCal(int32_t DeviceIndex) {
    /* The comma operator discards the casts, which only mark the parameters as used, and returns
       the final 0. */
    return (void)DeviceIndex, 0;
}
uint32_t ADC_SetCal(int32_t DeviceIndex, const char *Source) {
    return (void)DeviceIndex, (void)Source, 0;
}
uint32_t ADC_SetConfig(int32_t DeviceIndex, uint8_t *Config, uint32_t *ConfigSize) {
    return (void)DeviceIndex, (void)Config, (void)ConfigSize, 0;
}
/* Reports success but leaves Volts unfilled: this function is here to be linked against, not to
   give readings. */
uint32_t ADC_GetScanV(int32_t DeviceIndex, double *Volts) {
    return (void)DeviceIndex, (void)Volts, 0;
}
uint32_t CTR_StartOutputFreq(int32_t DeviceIndex, int32_t CounterIndex, double *Hz) {
    return (void)DeviceIndex, (void)CounterIndex, (void)Hz, 0;
}
/* Callback is never called, so a stream started here delivers no data. */
uint32_t ADC_BulkContinuousCallbackStart(int32_t DeviceIndex, uint32_t BufferSize, uint32_t BufferCount,
                                         uint32_t Context, KalvexStreamCallback Callback) {
    return (void)DeviceIndex, (void)BufferSize, (void)BufferCount, (void)Context, (void)Callback, 0;
}
