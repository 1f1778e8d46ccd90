// The CUPS backend's destinations for documents and their tickets: each destination's default options
// and its default paper as the destination reports them, else the paper of the user's locale.
#include "cups_devices.hpp"

#include <cups/cups.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "cups_common.hpp"

namespace orvanel::printers::cups {
namespace {

constexpr double POINTS_PER_HUNDREDTH_MM = 72.0 / 2540.0;

// A destination as listed, options and all, freed with the last device that holds it.
struct CupsDevice final : DeviceData {
  explicit CupsDevice(cups_dest_t* d) : dest(d) {}
  ~CupsDevice() override { cupsFreeDests(1, dest); }
  CupsDevice(const CupsDevice&) = delete;
  CupsDevice& operator=(const CupsDevice&) = delete;
  cups_dest_t* dest;
};

struct DestInfoDeleter {
  void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};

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

// A4 or Letter, as the user's locale (LC_PAPER) prefers; A4 for any other paper.
PaperSize locale_paper(std::string& media_name) {
  bool letter = false;
  if (locale_t loc = ::newlocale(LC_PAPER_MASK, "", nullptr); loc != nullptr) {
    // glibc answers the paper's millimetres through the pointer's value.
    auto width = reinterpret_cast<std::intptr_t>(::nl_langinfo_l(_NL_PAPER_WIDTH, loc));
    auto height = reinterpret_cast<std::intptr_t>(::nl_langinfo_l(_NL_PAPER_HEIGHT, loc));
    letter = width == 216 && height == 279;
    ::freelocale(loc);
  }
  media_name = letter ? "na_letter_8.5x11in" : "iso_a4_210x297mm";
  return letter ? PaperSize{612, 792} : from_hundredths(21000, 29700);
}

}  // namespace

Result<std::vector<PrintDevice>, PrintersError> list_devices() {
  cups_dest_t* dests = nullptr;
  int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  // A server without printers answers "not found"; only a server that cannot be asked is a failure.
  ipp_status_t status = cupsLastError();
  if (count == 0 && status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND) {
    cupsFreeDests(count, dests);
    return spooler_error(cups_error_text(), PrintersErrorKind::GenericFailure);
  }
  std::vector<PrintDevice> devices;
  for (int i = 0; i < count; ++i) {
    if (dests[i].instance != nullptr) continue;  // lpoptions instances are not printers of their own
    cups_dest_t* copy = nullptr;
    if (cupsCopyDest(&dests[i], 0, &copy) == 1) devices.push_back({dests[i].name, std::make_shared<CupsDevice>(copy)});
  }
  cupsFreeDests(count, dests);
  return devices;
}

Result<PrintTicket, PrintersError> device_ticket(const PrintDevice& device) {
  const auto* listed = dynamic_cast<const CupsDevice*>(device.data.get());
  if (listed == nullptr) return spooler_error("the device was listed by another spooler", PrintersErrorKind::GenericFailure);
  cups_dest_t* dest = listed->dest;
  const std::unique_ptr<cups_dinfo_t, DestInfoDeleter> info(cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest));
  if (!info) return spooler_error(cups_error_text(), PrintersErrorKind::GenericFailure);

  PrintTicket ticket;
  for (int i = 0; i < dest->num_options; ++i) {
    ticket.options.emplace_back(dest->options[i].name, dest->options[i].value);
  }
  if (auto media = default_media(dest, info.get())) {
    auto size = media_size(dest, info.get(), *media);
    if (!size) return spooler_error("media " + *media + " has no size", PrintersErrorKind::ConverterFailure);
    ticket.media = *media;
    ticket.paper = *size;
  } else {
    // A queue without media (a raw queue) prints on the paper of the user's country.
    ticket.paper = locale_paper(ticket.media);
  }
  return ticket;
}

}  // namespace orvanel::printers::cups
