// tasusig: the signature exceptions of the current cabinet for a range of dates, written as a
// CSV file. A document that needs a signature (it has form pages or is a signature form) is
// an exception "without signature" while it has no signature page, and "with signature"
// once it has one. The file holds a header line and one line per exception chosen:
//
//   "Document","Sequence","Date","Description","Pages","Signature Pages","Status"
//   "INV001","1","03/15/2024","Invoice, ""March""","2","1","with signature"
//
// every value quoted (RFC 4180), lines ended by CR LF; it replaces the named file only once
// it is written whole.
//
//   if (IuSignatureCopyExceptionCsv(path, "INV", "03/01/2024", "03/31/2024", 0, 1) != 0) ...
#pragma once

// The chosen exceptions of the current cabinet (IuGetCurrentCab) whose id begins with the
// prefix (empty: all) and whose date, "MM/DD/YYYY", lies from begin to end: with the
// invoice-date flag the document's custom field labelled "Invoice Date" when the cabinet's
// fields have one, else the document date. Mask 1 chooses those without signature, 2 those
// with, 4 both. 0 when written, non-zero when the dates do not read, the cabinet cannot be
// walked or the file cannot be written.
int IuSignatureCopyExceptionCsv(const char* file, const char* prefix, const char* begin_date,
    const char* end_date, int invoice_date_flag, int exception_mask);
