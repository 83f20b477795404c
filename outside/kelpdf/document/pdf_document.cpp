/*
 * Builds a PDF in memory with qpdf. Each page becomes a resource dictionary, a content stream and
 * a page object, and the page object's handle is kept in Parts under the number given to the
 * caller. The outline finds its targets through those handles, so a page must be added before an
 * entry names it. Writing comes last and turns the whole object tree into bytes.
 */
#include "outside/kelpdf/document/pdf_document.h"

#include <cstdio>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <string_view>

namespace kelpdf {

namespace {

// Writes the line as a PDF literal string. Parentheses and the backslash would end or change the
// string, so they are escaped, and bytes outside 32..126 become octal: 0xE9 gives \351.
std::string pdf_text(std::string_view line)
{
    std::string text = "(";
    for (char c : line) {
        // Where char is signed, a byte above 127 would be negative and would print as a long octal
        // number.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '(' || c == ')' || c == '\\') {
            text += '\\';
            text += c;
        } else if (byte < 32 || byte > 126) {
            char octal[8];
            // Always three digits, so that a digit following in the text is not read as part of
            // the code.
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            text += octal;
        } else {
            text += c;
        }
    }
    return text + ")";
}

QPDFObjectHandle number(double value)
{
    return QPDFObjectHandle::newReal(value, 2);
}

// Adds the page to the PDF; its page object.
QPDFObjectHandle add_page(QPDF& pdf, const PdfPage& page)
{
    using Handle = QPDFObjectHandle;
    Handle resources = Handle::newDictionary();
    std::string content;
    double width = 612, height = 792;
    if (page.kind == PdfPage::Kind::text) {
        Handle font = Handle::parse(
            "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>");
        resources.replaceKey("/Font", Handle::newDictionary({{"/F1", font}}));
        // (792 - 36) / 66 is about 11.45 points a line. The first baseline is at 766 and the 66th
        // near 21.5; lines are not counted here, so more than 66 run towards and off the bottom
        // edge.
        const double leading = (height - 36) / text_lines_per_page;
        content = "BT /F1 10 Tf " + std::to_string(leading) + " TL 18 "
            + std::to_string(height - 18 - 8) + " Td\n";
        for (const std::string& line : page.lines)
            content += pdf_text(line) + " Tj T*\n";
        content += "ET\n";
    } else {
        // Pixels to points, 72 to the inch: 1700 pixels at 200 dpi make 612. Each axis has its own
        // resolution, as fax images often do, and neither may be 0.
        width = page.width * 72.0 / page.x_dpi;
        height = page.height * 72.0 / page.y_dpi;
        Handle image = pdf.newStream();
        Handle dict = image.getDict();
        dict.replaceKey("/Type", Handle::newName("/XObject"));
        dict.replaceKey("/Subtype", Handle::newName("/Image"));
        dict.replaceKey("/Width", Handle::newInteger(page.width));
        dict.replaceKey("/Height", Handle::newInteger(page.height));
        const std::string data(page.data.begin(), page.data.end());
        // Null stays in place for raw samples, which tells qpdf that the data has no filter yet.
        Handle filter = Handle::newNull();
        Handle parameters = Handle::newNull();
        if (page.kind == PdfPage::Kind::group4) {
            dict.replaceKey("/ColorSpace", Handle::newName("/DeviceGray"));
            dict.replaceKey("/BitsPerComponent", Handle::newInteger(1));
            filter = Handle::newName("/CCITTFaxDecode");
            // A negative /K selects Group 4. /Columns must be given because the filter otherwise
            // assumes 1728 pixels a row.
            parameters = Handle::newDictionary(
                {{"/K", Handle::newInteger(-1)}, {"/Columns", Handle::newInteger(page.width)},
                    {"/Rows", Handle::newInteger(page.height)}});
            if (page.inverted)
                dict.replaceKey("/Decode", Handle::parse("[1 0]"));
        } else {
            // Any count other than 1 or 3 is taken as CMYK.
            const char* space = page.components == 1 ? "/DeviceGray"
                : page.components == 3               ? "/DeviceRGB"
                                                     : "/DeviceCMYK";
            dict.replaceKey("/ColorSpace", Handle::newName(space));
            dict.replaceKey("/BitsPerComponent", Handle::newInteger(8));
            if (page.kind == PdfPage::Kind::jpeg)
                filter = Handle::newName("/DCTDecode");
            if (page.inverted)
                dict.replaceKey("/Decode", Handle::parse("[1 0 1 0 1 0 1 0]"));
        }
        image.replaceStreamData(data, filter, parameters);
        resources.replaceKey("/XObject", Handle::newDictionary({{"/Im0", image}}));
        // An image is drawn in a unit square, so the matrix stretches it to the page size; q and Q
        // keep that scaling to the image.
        content = "q " + std::to_string(width) + " 0 0 " + std::to_string(height)
            + " 0 0 cm /Im0 Do Q\n";
    }
    Handle page_object = pdf.makeIndirectObject(Handle::newDictionary({
        {"/Type", Handle::newName("/Page")},
        {"/MediaBox", Handle::newArray({number(0), number(0), number(width), number(height)})},
        {"/Resources", resources},
        {"/Contents", pdf.newStream(content)},
    }));
    // The false means "not first": the page goes to the end, which keeps the PDF's order equal to
    // the numbers handed out.
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page_object), false);
    return page_object;
}

void add_outline(
    QPDF& pdf, const std::vector<QPDFObjectHandle>& pages, const std::vector<OutlineEntry>& entries)
{
    using Handle = QPDFObjectHandle;
    // Made before the items because each needs it as /Parent; its own links to them are filled in
    // at the end.
    Handle outlines
        = pdf.makeIndirectObject(Handle::newDictionary({{"/Type", Handle::newName("/Outlines")}}));
    std::vector<Handle> items;
    for (const OutlineEntry& entry : entries) {
        // at() throws for a page number that was never given out. The three nulls leave the
        // reader's position and zoom as they are.
        Handle destination = Handle::newArray({pages.at(static_cast<std::size_t>(entry.page)),
            Handle::newName("/XYZ"), Handle::newNull(), Handle::newNull(), Handle::newNull()});
        items.push_back(pdf.makeIndirectObject(
            Handle::newDictionary({{"/Title", Handle::newUnicodeString(entry.title)},
                {"/Parent", outlines}, {"/Dest", destination}})));
    }
    // Neighbours are linked in a second pass, once all items exist; the first gets no /Prev and
    // the last no /Next.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            items[i].replaceKey("/Prev", items[i - 1]);
        if (i + 1 < items.size())
            items[i].replaceKey("/Next", items[i + 1]);
    }
    // front() and back() need at least one item, which the member function ensures by not calling
    // with an empty list.
    outlines.replaceKey("/First", items.front());
    outlines.replaceKey("/Last", items.back());
    outlines.replaceKey("/Count", Handle::newInteger(static_cast<long long>(items.size())));
    pdf.getRoot().replaceKey("/Outlines", outlines);
}

} // namespace

// Keeps qpdf's types out of the header. The handles are declared after the PDF they belong to, so
// they are destroyed before it.
struct PdfDocument::Parts {
    QPDF pdf;
    std::vector<QPDFObjectHandle> pages;
};

PdfDocument::PdfDocument()
    : parts_(std::make_unique<Parts>())
{
    parts_->pdf.emptyPDF();
}

// Defined here because unique_ptr needs the complete Parts to delete it.
PdfDocument::~PdfDocument() = default;

int PdfDocument::add_page(const PdfPage& page)
{
    parts_->pages.push_back(kelpdf::add_page(parts_->pdf, page));
    return static_cast<int>(parts_->pages.size()) - 1;
}

void PdfDocument::add_outline(const std::vector<OutlineEntry>& entries)
{
    if (!entries.empty())
        kelpdf::add_outline(parts_->pdf, parts_->pages, entries);
}

std::string PdfDocument::write()
{
    QPDFWriter writer(parts_->pdf);
    writer.setOutputMemory();
    // The file ID is computed from the content and not from the time, so the same input gives the
    // same bytes.
    writer.setDeterministicID(true);
    writer.setCompressStreams(true);
    writer.write();
    // The buffer can be fetched only after write(); its bytes are copied into the returned string.
    const std::shared_ptr<Buffer> written = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(written->getBuffer()), written->getSize());
}

} // namespace kelpdf
