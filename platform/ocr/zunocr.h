/* The recognition engine interface: the 25 functions every engine library exports with C
 * linkage, each answering a 32-bit int. The OCR library loads an engine library by name and
 * drives pages, zones, barcodes and training through these functions; callers keep the
 * calling order of a job (Initialize, pages, Terminate), of a page (lexicon, barcode pass,
 * LoadImage, SetZone(null), SetZone/Recognize per zone, PostRecognize, UnloadImage) and of a
 * training session. Texts are NUL-terminated 8-bit strings; barcode coordinates are inches,
 * OcrZone coordinates pixels of the loaded image.
 *
 *   OcrZone zone = {.top = 120, .left = 300, .width = 400, .height = 60, .kind = 2, .one = 1};
 *   strcpy(zone.prefix, "DI:");
 *   strcpy(zone.terminator, "@&@!");
 *   ZUNOCR_SetZone(&zone);
 *   ZUNOCR_Recognize("/tmp/results.txt");   // appends "DI:4711@&@!"
 */
#ifndef KELORA_PLATFORM_OCR_ZUNOCR_H
#define KELORA_PLATFORM_OCR_ZUNOCR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One recognition zone. kind: 0 any text, 2 and 10 digits, 3 Roman numerals, 4 dates,
 * 5 times, 6 money, 7 social security numbers, 8 phone numbers, 9 terminal dots. The engine
 * writes prefix, the recognised text and terminator for the zone. */
typedef struct OcrZone {
    int32_t top;
    int32_t left;
    int32_t width;
    int32_t height;
    int32_t kind;
    int32_t one; /* always 1 */
    char prefix[32];
    char terminator[32];
    int32_t class_mode;
    int32_t class_number;
} OcrZone;

/* The data block of a training step: the caller's buffer and its size in bytes. An engine
 * writes at most size bytes at data. */
typedef struct OcrDataBlock {
    int32_t size;
    unsigned char* data;
} OcrDataBlock;

/* The recognised text of a training step is written into a buffer of at least this many
 * bytes, NUL included. */
#define ZUNOCR_TRAINING_TEXT_SIZE 256

/* Engine facts. GetVersion 0: no engine on this computer. */
int32_t ZUNOCR_GetVersion(void);
int32_t ZUNOCR_SupportTraining(void);
int32_t ZUNOCR_SupportLexicon(void);

/* A job. Initialize: 0 ready, 1 the engine cannot start, another value an error word. */
int32_t ZUNOCR_Initialize(void);
int32_t ZUNOCR_Terminate(void);

/* The words of a word file for the next image. */
int32_t ZUNOCR_SetLexiconDictionary(const char* word_file);

/* A page: the image and the training session file ("" for none). */
int32_t ZUNOCR_LoadImage(const char* image_file, const char* training_session_file);
/* null: forget the zones set so far; a zone: add it (non-zero: stop reading zones). */
int32_t ZUNOCR_SetZone(const OcrZone* zone);
/* Appends prefix, text and terminator for every zone set since the last clearing (non-zero:
 * stop this page's zones). */
int32_t ZUNOCR_Recognize(const char* result_file);
int32_t ZUNOCR_PostRecognize(const char* result_file);
/* Writes the whole page's text into the file. */
int32_t ZUNOCR_RecognizeWholePage(const char* text_file);
int32_t ZUNOCR_UnloadImage(void);

/* Barcodes. RecognizeBarCode reads the area (inches; all four 0: the whole page) of the
 * image and writes at most size - 1 bytes of groups "value|x1|y1|x2|y2|symbology" joined by
 * '|' into the buffer, NUL-terminated (0: success, non-zero: the reading failed). */
int32_t ZUNOCR_LoadBarcodeModule(void);
int32_t ZUNOCR_AddBarcodeZone(double left, double top, double width, double height);
int32_t ZUNOCR_RecognizeBarCode(const char* image_file, double left, double top, double width, double height,
    char* answer, int32_t size);
int32_t ZUNOCR_FreeBarcodeModule(void);

/* Training. TrainningStart begins a session on a page image with its zone file and the
 * session file to train (a file holding an earlier session, or empty). SendTrainningCommand
 * runs one step; TrainningUpdateStatus is then polled with the status file and the step's
 * bitmap width and height, the typed text, the recognised text out (at least
 * ZUNOCR_TRAINING_TEXT_SIZE bytes), the selection start and end out and the data block:
 * 0 working, 1 stopped, 2 waiting, 3 finished. */
int32_t ZUNOCR_TrainningStart(const char* page_image, const char* zone_file, const char* session_file);
int32_t ZUNOCR_SendTrainningCommand(int32_t command, const char* text);
int32_t ZUNOCR_TrainningUpdateStatus(const char* status_file, int32_t width, int32_t height, const char* typed_text,
    char* recognised_text, int32_t* selection_start, int32_t* selection_end, OcrDataBlock* data);
int32_t ZUNOCR_TrainningEnd(void);

/* Exported for engines that offer them; no caller in the system. GUIStartTraining runs the
 * engine's own training window on a session file; OCRMultiZones recognises every zone set
 * into a result file; SetTradeOff sets speed against accuracy (0..100); FindTextByColumn
 * gives the position (inches) of a text in the loaded image, -1.0 each when not found;
 * FindTextByZone writes the text of the zone into the output buffer of the given length. */
int32_t ZUNOCR_GUIStartTraining(const char* session_file);
int32_t ZUNOCR_OCRMultiZones(const char* result_file);
int32_t ZUNOCR_SetTradeOff(int32_t trade_off);
int32_t ZUNOCR_FindTextByColumn(const char* text, double* x, double* y);
int32_t ZUNOCR_FindTextByZone(const OcrZone* zone, char* output, int32_t length);

#ifdef __cplusplus
}
#endif

#endif
