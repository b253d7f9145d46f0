/* The device library: nine operations, C linkage. The simulated library in
 * simulator/ and any real library with the same ABI implement this header. */
#ifndef KALVEX_H
#define KALVEX_H

#include <stdint.h>

#if defined(__GNUC__)
#define KALVEX_API __attribute__((visibility("default")))
#else
#define KALVEX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Device index meaning "the only device present". */
#define OnlyDevice (-3)

typedef void (*KalvexStreamCallback)(const uint16_t *buffer, uint32_t byteCount, uint32_t flags);

KALVEX_API uint32_t GetDevices(void);
KALVEX_API uint32_t QueryDeviceInfo(int32_t DeviceIndex, uint32_t *ProductId, uint32_t *NameSize, char *Name,
                                    uint32_t *Reserved1, uint32_t *Reserved2);
KALVEX_API uint32_t ADC_QueryCal(int32_t DeviceIndex);
KALVEX_API uint32_t ADC_SetCal(int32_t DeviceIndex, const char *Source);
KALVEX_API uint32_t ADC_SetConfig(int32_t DeviceIndex, uint8_t *Config, uint32_t *ConfigSize);
KALVEX_API uint32_t ADC_GetScanV(int32_t DeviceIndex, double *Volts);
KALVEX_API uint32_t CTR_StartOutputFreq(int32_t DeviceIndex, int32_t CounterIndex, double *Hz);
KALVEX_API uint32_t ADC_BulkContinuousCallbackStart(int32_t DeviceIndex, uint32_t BufferSize,
                                                    uint32_t BufferCount, uint32_t Context,
                                                    KalvexStreamCallback Callback);
KALVEX_API uint32_t ADC_BulkContinuousEnd(int32_t DeviceIndex, uint32_t *IOStatus);

#ifdef __cplusplus
}
#endif

#endif
