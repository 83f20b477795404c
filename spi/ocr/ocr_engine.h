// The recognition engine of the OCR library: one of the three engine libraries
// (platform/ocr/zunocr.h), chosen by the setting ZUNOCR_ENGINE: "delivered" (the default,
// no recognition; this library is linked with it), "tesseract" or "scripted", each loaded
// from the installation's library folder (sys::installed_library; nowhere else) with every
// export resolved. Any other value, or a library that is not there or does not load whole,
// gives the delivered engine and a log line. The engine is loaded once in a process, at its
// first use, and the main server's handle is taken then too.
//
//   const OcrEngine& engine = ocr_engine();
//   if (engine.GetVersion() != 0) ...
#pragma once

#include "platform/ocr/zunocr.h"

#include <optional>
#include <string>
#include <string_view>

struct ServerHandle;

// The 25 functions, in the order of zunocr.h.
#define KELOCR_ENGINE_FUNCTIONS(X)                                                                                     \
    X(GetVersion) X(SupportTraining) X(SupportLexicon) X(Initialize) X(Terminate) X(SetLexiconDictionary)             \
    X(LoadImage) X(SetZone) X(Recognize) X(PostRecognize) X(RecognizeWholePage) X(UnloadImage)                     \
    X(LoadBarcodeModule) X(AddBarcodeZone) X(RecognizeBarCode) X(FreeBarcodeModule) X(TrainningStart)              \
    X(SendTrainningCommand) X(TrainningUpdateStatus) X(TrainningEnd) X(GUIStartTraining) X(OCRMultiZones)           \
    X(SetTradeOff) X(FindTextByColumn) X(FindTextByZone)

struct OcrEngine {
    std::string name; // "delivered", "tesseract" or "scripted"
#define KELOCR_ENGINE_POINTER(function) decltype(&ZUNOCR_##function) function = nullptr;
    KELOCR_ENGINE_FUNCTIONS(KELOCR_ENGINE_POINTER)
#undef KELOCR_ENGINE_POINTER
};

// The library file of a choice ("libzunOCR_tesseract.so" for "tesseract"); nullopt for any
// value but the three names.
std::optional<std::string> ocr_engine_file(std::string_view choice);
// The engine of the choice with every function resolved; nullopt when the choice is not one
// of the three names or its library does not load whole. A library stays loaded for the
// rest of the process.
std::optional<OcrEngine> load_ocr_engine(std::string_view choice);

// The process's engine and the main server's handle, both taken at the first use.
const OcrEngine& ocr_engine();
ServerHandle* kelocr_server();

// Forgets the engine, the server handle, the local OCR set-up, the barcode registration, the
// lexicon slots, the page recognition state and the training session (process start state,
// for tests); loaded libraries stay loaded.
void kelocr_reset();
