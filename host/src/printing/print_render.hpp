// The two printing operations under the handlers: a PDF file page by page through the PDF engine, each
// page scaled to fit the ticket's paper and centred; an image file frame by frame, each frame one page of
// its own size. Both go to the spooler as one PDF document.
#pragma once

#include <string>

#include "printing/pdf_renderer.hpp"
#include "printing/print_devices.hpp"
#include "printing/print_failures.hpp"

namespace orvanel::printing {

Result<void, PdfPrintFailure> print_pdf_with_ticket(printers::Spooler& spooler, const PrintDevice& device,
                                                    const std::string& file, const PrintTicket& ticket);
// The same within the given limits in place of the standard ones.
Result<void, PdfPrintFailure> print_pdf_with_limits(printers::Spooler& spooler, const PrintDevice& device,
                                                    const std::string& file, const PrintTicket& ticket,
                                                    const RenderLimits& limits);
Result<void, ImagePrintFailure> print_image_with_ticket(printers::Spooler& spooler, const PrintDevice& device,
                                                        const std::string& file, const PrintTicket& ticket);

// The document name the spooler shows: the file's own name.
std::string document_name(const std::string& file);

}  // namespace orvanel::printing
