// The PDF engine over Poppler (glib binding) and cairo.
#include "pdf_engine/pdf_engine.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <poppler.h>

#include "encryption_scan.hpp"

// Holds the one reference to the Poppler document, which orvanel_pdf_close releases.
struct orvanel_pdf_document {
  PopplerDocument* doc = nullptr;
};

namespace {

// A function-local static, so the mutex exists before whichever lock call comes first.
std::mutex& engine_mutex() {
  static std::mutex m;
  return m;
}

// Poppler cannot tell a wrong password from a security handler it lacks; both read as "encrypted". The
// encryption dictionary is never compressed, so its /Filter can be read straight from the file.
unsigned classify_encrypted(const std::string& path) {
  // The default answer is PASSWORD. Only a mapped, non-empty file whose scan finds an unsupported
  // filter yields SECURITY, and a failed open, stat or mapping leaves PASSWORD.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ORVANEL_PDF_ERR_PASSWORD;
  struct stat st {};
  unsigned code = ORVANEL_PDF_ERR_PASSWORD;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    auto size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      std::string_view bytes(static_cast<const char*>(map), size);
      if (!orvanel::pdf_engine::encryption_supported(bytes)) code = ORVANEL_PDF_ERR_SECURITY;
      ::munmap(map, size);
    }
  }
  ::close(fd);
  return code;
}

// A missing GError gives UNKNOWN. Errors in the file, conversion and IO domains give FILE, and
// Poppler's own codes are sorted as below, with "encrypted" refined by reading the file at path.
unsigned code_for(const GError* error, const std::string& path) {
  if (error == nullptr) return ORVANEL_PDF_ERR_UNKNOWN;
  if (error->domain == G_FILE_ERROR || error->domain == G_CONVERT_ERROR || error->domain == G_IO_ERROR) {
    return ORVANEL_PDF_ERR_FILE;
  }
  if (error->domain != POPPLER_ERROR) return ORVANEL_PDF_ERR_UNKNOWN;
  switch (error->code) {
    case POPPLER_ERROR_OPEN_FILE:
      return ORVANEL_PDF_ERR_FILE;
    case POPPLER_ERROR_ENCRYPTED:
      return classify_encrypted(path);
    case POPPLER_ERROR_BAD_CATALOG:
    case POPPLER_ERROR_DAMAGED:
    case POPPLER_ERROR_INVALID:
      return ORVANEL_PDF_ERR_FORMAT;
    default:
      return ORVANEL_PDF_ERR_UNKNOWN;
  }
}

// Lets every error output be null.
void set(unsigned* out, unsigned value) {
  if (out != nullptr) *out = value;
}

// Bounds-checks the index against the page count. The page it returns holds a reference that each
// caller releases with g_object_unref.
PopplerPage* page_at(orvanel_pdf_document* document, int index) {
  if (document == nullptr || index < 0 || index >= poppler_document_get_n_pages(document->doc)) return nullptr;
  return poppler_document_get_page(document->doc, index);
}

}  // namespace

extern "C" {

void orvanel_pdf_lock(void) { engine_mutex().lock(); }
void orvanel_pdf_unlock(void) { engine_mutex().unlock(); }

orvanel_pdf_document* orvanel_pdf_open(const char* path, unsigned* error) {
  if (path == nullptr || *path == '\0') {
    set(error, ORVANEL_PDF_ERR_FILE);
    return nullptr;
  }
  // Poppler opens by URI, and a URI needs an absolute path.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  struct stat st {};
  // Folders, devices and unreadable files are rejected as FILE before Poppler sees them.
  if (ec || ::stat(absolute.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(absolute.c_str(), R_OK) != 0) {
    set(error, ORVANEL_PDF_ERR_FILE);
    return nullptr;
  }
  GError* gerror = nullptr;
  // A path that cannot become a URI leaves a G_CONVERT_ERROR in gerror, which code_for reports as
  // FILE.
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &gerror);
  PopplerDocument* doc = nullptr;
  if (uri != nullptr) {
    doc = poppler_document_new_from_file(uri, nullptr, &gerror);
    g_free(uri);
  }
  if (doc == nullptr) {
    set(error, code_for(gerror, absolute.string()));
    if (gerror != nullptr) g_error_free(gerror);
    return nullptr;
  }
  set(error, ORVANEL_PDF_ERR_SUCCESS);
  // The caller owns the result and releases it with orvanel_pdf_close.
  return new orvanel_pdf_document{doc};
}

void orvanel_pdf_close(orvanel_pdf_document* document) {
  if (document == nullptr) return;
  g_object_unref(document->doc);
  delete document;
}

int orvanel_pdf_page_count(const orvanel_pdf_document* document) {
  // A null document counts as having no pages.
  return document == nullptr ? 0 : poppler_document_get_n_pages(document->doc);
}

unsigned orvanel_pdf_page_size(orvanel_pdf_document* document, int index, double* width, double* height) {
  PopplerPage* page = page_at(document, index);
  if (page == nullptr) return ORVANEL_PDF_ERR_PAGE;
  double w = 0;
  double h = 0;
  poppler_page_get_size(page, &w, &h);
  // The size is already copied into w and h, so the page reference can go before the outputs are
  // written. Either output may be null.
  g_object_unref(page);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return ORVANEL_PDF_ERR_SUCCESS;
}

unsigned orvanel_pdf_render_page(orvanel_pdf_document* document, int index, cairo_t* cr) {
  // A null context gives UNKNOWN, while a bad document or index gives PAGE.
  if (cr == nullptr) return ORVANEL_PDF_ERR_UNKNOWN;
  PopplerPage* page = page_at(document, index);
  if (page == nullptr) return ORVANEL_PDF_ERR_PAGE;
  poppler_page_render_for_printing(page, cr);
  g_object_unref(page);
  // The result is the context's status after drawing, so a context already in error also gives
  // UNKNOWN.
  return cairo_status(cr) == CAIRO_STATUS_SUCCESS ? ORVANEL_PDF_ERR_SUCCESS : ORVANEL_PDF_ERR_UNKNOWN;
}

const char* orvanel_pdf_engine_folder(void) {
  // Computed once. dladdr on this function's own address names the shared object that contains it,
  // canonical resolves links, and the parent folder is kept. The returned pointer stays valid for
  // the life of the process because the string is static.
  static const std::optional<std::string> folder = []() -> std::optional<std::string> {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&orvanel_pdf_engine_folder), &info) == 0 || info.dli_fname == nullptr) {
      return std::nullopt;
    }
    std::error_code ec;
    auto path = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) return std::nullopt;
    return path.parent_path().string();
  }();
  return folder ? folder->c_str() : nullptr;
}

}  // extern "C"
