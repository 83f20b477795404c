// The engine library as the system is delivered with it: no recognition at all. Every
// function answers 0 at once (so GetVersion tells callers there is no engine here and all OCR
// work goes to the server), TrainningUpdateStatus answers 1 (stopped), and the two finders
// clear their outputs first. It keeps no state and links nothing of the system.
#include "platform/ocr/zunocr.h"

#include <cstring>

extern "C" {

int32_t ZUNOCR_GetVersion(void) { return 0; }
int32_t ZUNOCR_SupportTraining(void) { return 0; }
int32_t ZUNOCR_SupportLexicon(void) { return 0; }
int32_t ZUNOCR_Initialize(void) { return 0; }
int32_t ZUNOCR_Terminate(void) { return 0; }
int32_t ZUNOCR_SetLexiconDictionary(const char*) { return 0; }
int32_t ZUNOCR_LoadImage(const char*, const char*) { return 0; }
int32_t ZUNOCR_SetZone(const OcrZone*) { return 0; }
int32_t ZUNOCR_Recognize(const char*) { return 0; }
int32_t ZUNOCR_PostRecognize(const char*) { return 0; }
int32_t ZUNOCR_RecognizeWholePage(const char*) { return 0; }
int32_t ZUNOCR_UnloadImage(void) { return 0; }
int32_t ZUNOCR_LoadBarcodeModule(void) { return 0; }
int32_t ZUNOCR_AddBarcodeZone(double, double, double, double) { return 0; }
int32_t ZUNOCR_RecognizeBarCode(const char*, double, double, double, double, char*, int32_t) { return 0; }
int32_t ZUNOCR_FreeBarcodeModule(void) { return 0; }
int32_t ZUNOCR_TrainningStart(const char*, const char*, const char*) { return 0; }
int32_t ZUNOCR_SendTrainningCommand(int32_t, const char*) { return 0; }
int32_t ZUNOCR_TrainningUpdateStatus(const char*, int32_t, int32_t, const char*, char*, int32_t*, int32_t*, OcrDataBlock*)
{
    return 1;
}
int32_t ZUNOCR_TrainningEnd(void) { return 0; }
int32_t ZUNOCR_GUIStartTraining(const char*) { return 0; }
int32_t ZUNOCR_OCRMultiZones(const char*) { return 0; }
int32_t ZUNOCR_SetTradeOff(int32_t) { return 0; }

int32_t ZUNOCR_FindTextByColumn(const char*, double* x, double* y)
{
    if (x)
        *x = -1.0;
    if (y)
        *y = -1.0;
    return 0;
}

int32_t ZUNOCR_FindTextByZone(const OcrZone*, char* output, int32_t length)
{
    if (output && length > 0)
        std::memset(output, 0, static_cast<std::size_t>(length));
    return 0;
}

} // extern "C"
