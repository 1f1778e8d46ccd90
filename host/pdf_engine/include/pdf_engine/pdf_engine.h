/* The PDF engine library: opens PDF files, reports their pages and draws them onto cairo contexts.
 * A plain C interface, so that the library can be loaded and checked by file name as well as linked.
 * Nothing in the engine is safe to use from two threads at once: every call, from opening a document to
 * finishing the cairo surface its pages were drawn on, must be made while holding orvanel_pdf_lock(). */
#ifndef ORVANEL_PDF_ENGINE_H
#define ORVANEL_PDF_ENGINE_H

#include <cairo.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVANEL_PDF_EXPORT __attribute__((visibility("default")))

/* Error codes, with the meanings printing reports them under. */
enum {
  ORVANEL_PDF_ERR_SUCCESS = 0,
  ORVANEL_PDF_ERR_UNKNOWN = 1,
  ORVANEL_PDF_ERR_FILE = 2,     /* not found or unreadable */
  ORVANEL_PDF_ERR_FORMAT = 3,   /* not a PDF, or damaged */
  ORVANEL_PDF_ERR_PASSWORD = 4, /* needs a password */
  ORVANEL_PDF_ERR_SECURITY = 5, /* encrypted with a scheme the engine does not support */
  ORVANEL_PDF_ERR_PAGE = 6      /* a page cannot be loaded */
};

typedef struct orvanel_pdf_document orvanel_pdf_document;

/* The one process-wide lock around the engine. */
ORVANEL_PDF_EXPORT void orvanel_pdf_lock(void);
ORVANEL_PDF_EXPORT void orvanel_pdf_unlock(void);

/* Opens the file at path (relative paths are taken from the current folder). Null on failure, with the
 * code in *error when error is not null. */
ORVANEL_PDF_EXPORT orvanel_pdf_document* orvanel_pdf_open(const char* path, unsigned* error);
ORVANEL_PDF_EXPORT void orvanel_pdf_close(orvanel_pdf_document* document);

ORVANEL_PDF_EXPORT int orvanel_pdf_page_count(const orvanel_pdf_document* document);
/* The page's size in points, its rotation applied. */
ORVANEL_PDF_EXPORT unsigned orvanel_pdf_page_size(orvanel_pdf_document* document, int index, double* width,
                                                  double* height);
/* Draws the page for printing (vector output, no annotations meant only for the screen) at one point per
 * unit of the context's current transformation. */
ORVANEL_PDF_EXPORT unsigned orvanel_pdf_render_page(orvanel_pdf_document* document, int index, cairo_t* cr);

/* The folder this library was loaded from, where the renderer program is shipped beside it
 * (render_records.h); null when the loader cannot say. Needs no lock. */
ORVANEL_PDF_EXPORT const char* orvanel_pdf_engine_folder(void);

#ifdef __cplusplus
}
#endif

#endif
