// Key texts as users type them and lists show them: cabinet, document, folder, page and
// volume keys, device resource texts and the validators. The first byte picks the device
// class; every text is read with each parser. Ids never come out longer than 14 characters.
#include "client/lib/tasutil/key_texts.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char device_class = "SPFROIN"[data[0] % 7];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    auto check_id = [](std::string_view id) {
        if (id.size() > 14)
            __builtin_trap();
    };

    std::string text = input;
    cab_t cabinet;
    IuStrToCAB(&text, cabinet);
    check_id(cabinet.cab_cabid.view());
    text = input;
    doc_t document;
    IuStrToDOC(&text, document);
    check_id(document.doc_docid.view());
    text = input;
    IDocument object;
    IuStrToIDocument(&text, object);
    check_id(object.docid.view());
    text = input;
    fol_t folder;
    IuStrToFOL(&text, folder);
    check_id(folder.fol_folid.view());
    text = input;
    image_t page;
    IuStrToKEL(&text, page);
    check_id(page.image_docid.view());
    text = input;
    abv_t volume;
    IuStrToABV(&text, volume);
    text = input;
    abva_t long_volume;
    IuStrToABVA(&text, long_volume);

    // The validators and resource texts read up to the first NUL, as C texts do.
    const char* c_text = input.c_str();
    (void)IuResToStr(device_class, c_text);
    (void)IuPermToStr(data[0]);
    (void)IuValidID(c_text);
    (void)IuValidCustomID(c_text);
    (void)IuValidFaxID(c_text);
    (void)IuValidEmailPattern(c_text);
    return 0;
}
