#include "printing/print_devices.hpp"

#include <cups/cups.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdint>
#include <cstring>

#include "printing/print_failures.hpp"

namespace orvanel::printing {
namespace {

constexpr double POINTS_PER_HUNDREDTH_MM = 72.0 / 2540.0;

PaperSize from_hundredths(int width, int length) {
  return {width * POINTS_PER_HUNDREDTH_MM, length * POINTS_PER_HUNDREDTH_MM};
}

// The user's own default (lpoptions) first, then the destination's media-default.
std::optional<std::string> default_media(cups_dest_t* dest, cups_dinfo_t* info) {
  if (const char* own = cupsGetOption("media", dest->num_options, dest->options); own != nullptr && *own) {
    return std::string(own);
  }
  ipp_attribute_t* attr = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "media");
  if (attr == nullptr) return std::nullopt;
  const char* value = ippGetString(attr, 0, nullptr);
  if (value == nullptr || *value == '\0' || std::strcmp(value, "none") == 0) return std::nullopt;
  return std::string(value);
}

std::optional<PaperSize> media_size(cups_dest_t* dest, cups_dinfo_t* info, const std::string& media) {
  cups_size_t size{};
  if (cupsGetDestMediaByName(CUPS_HTTP_DEFAULT, dest, info, media.c_str(), CUPS_MEDIA_FLAGS_DEFAULT, &size) != 0 &&
      size.width > 0 && size.length > 0) {
    return from_hundredths(size.width, size.length);
  }
  // A name the destination does not list (a user default, say) may still be a known size.
  pwg_media_t* pwg = pwgMediaForPWG(media.c_str());
  if (pwg == nullptr) pwg = pwgMediaForPPD(media.c_str());
  if (pwg == nullptr) pwg = pwgMediaForLegacy(media.c_str());
  if (pwg != nullptr && pwg->width > 0 && pwg->length > 0) return from_hundredths(pwg->width, pwg->length);
  return std::nullopt;
}

}  // namespace

void DestDeleter::operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
void DestInfoDeleter::operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }

Result<std::vector<PrintDevice>> enumerate_print_devices() {
  cups_dest_t* dests = nullptr;
  int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  // A server without printers answers "not found"; only a server that cannot be asked is a failure.
  ipp_status_t status = cupsLastError();
  if (count == 0 && status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND) {
    cupsFreeDests(count, dests);
    return fail("Failed to enum printer device");
  }
  std::vector<PrintDevice> devices;
  for (int i = 0; i < count; ++i) {
    if (dests[i].instance != nullptr) continue;  // lpoptions instances are not printers of their own
    cups_dest_t* copy = nullptr;
    if (cupsCopyDest(&dests[i], 0, &copy) == 1) devices.push_back({dests[i].name, {copy, {}}});
  }
  cupsFreeDests(count, dests);
  return devices;
}

std::optional<PrintDevice> find_printer_device(std::vector<PrintDevice> devices, std::string_view name) {
  for (auto& device : devices) {
    if (device.name == name) return std::move(device);
  }
  return std::nullopt;
}

Result<PrintTicketBuilder> open_print_ticket_builder(const PrintDevice& device) {
  cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, device.dest.get());
  if (info == nullptr) return fail(print_ticket_failure_text(PrintTicketFailure::OpenProvider));
  return PrintTicketBuilder(device, std::unique_ptr<cups_dinfo_t, DestInfoDeleter>(info));
}

Result<PrintTicket> build_print_ticket(PrintTicketBuilder builder) {
  cups_dest_t* dest = builder.device().dest.get();
  PrintTicket ticket;
  for (int i = 0; i < dest->num_options; ++i) {
    ticket.options.emplace_back(dest->options[i].name, dest->options[i].value);
  }
  if (auto media = default_media(dest, builder.info())) {
    auto size = media_size(dest, builder.info(), *media);
    if (!size) return fail(print_ticket_failure_text(PrintTicketFailure::DecodeTicket));
    ticket.media = *media;
    ticket.paper = *size;
  } else {
    // A queue without media (a raw queue) prints on the paper of the user's country.
    ticket.paper = locale_paper(&ticket.media);
  }
  return ticket;
}

PaperSize locale_paper(std::string* media_name) {
  bool letter = false;
  if (locale_t loc = ::newlocale(LC_PAPER_MASK, "", nullptr); loc != nullptr) {
    // glibc answers the paper's millimetres through the pointer's value.
    auto width = reinterpret_cast<std::intptr_t>(::nl_langinfo_l(_NL_PAPER_WIDTH, loc));
    auto height = reinterpret_cast<std::intptr_t>(::nl_langinfo_l(_NL_PAPER_HEIGHT, loc));
    letter = width == 216 && height == 279;
    ::freelocale(loc);
  }
  if (media_name != nullptr) *media_name = letter ? "na_letter_8.5x11in" : "iso_a4_210x297mm";
  return letter ? PaperSize{612, 792} : from_hundredths(21000, 29700);
}

}  // namespace orvanel::printing
