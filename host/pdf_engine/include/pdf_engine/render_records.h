/* The renderer: a small program shipped beside the engine library that draws one document's pages, each
 * fitted to a paper, into one PDF, in a process of its own, so that a document built to exhaust time or
 * memory stops at that process's limits and never at the agent's.
 *
 *   orvanel_pdf_render FILE PAPER_WIDTH PAPER_HEIGHT ADDRESS_SPACE_BYTES CPU_SECONDS
 *
 * It applies the two limits to itself before it reads anything, and writes on standard output a stream of
 * records, each a header (type, then payload length, both uint32_t in the machine's order) and its payload:
 *
 *   BEGIN     int32_t page count: every page's size has been checked and the first page drawn, so the
 *             document may now go to the spooler. Nothing but an ERROR comes before it.
 *   DATA      bytes of the output PDF, at most ORVANEL_RENDER_MAX_DATA of them.
 *   PAGE_END  int32_t page index: the page's bytes are all out.
 *   DONE      no payload: the output is complete.
 *   ERROR     uint32_t failure (ORVANEL_RENDER_FAIL_*), uint32_t value: the last record.
 *
 * A stream that ends before DONE or ERROR means the renderer died or was stopped while drawing the page
 * after the last PAGE_END. */
#ifndef ORVANEL_PDF_RENDER_RECORDS_H
#define ORVANEL_PDF_RENDER_RECORDS_H

#include <stdint.h>

#define ORVANEL_PDF_RENDERER "orvanel_pdf_render"

enum {
  ORVANEL_RENDER_BEGIN = 1,
  ORVANEL_RENDER_DATA = 2,
  ORVANEL_RENDER_PAGE_END = 3,
  ORVANEL_RENDER_DONE = 4,
  ORVANEL_RENDER_ERROR = 5
};

enum { ORVANEL_RENDER_MAX_DATA = 64 * 1024 };

/* What an ERROR record's value is. */
enum {
  ORVANEL_RENDER_FAIL_LOAD = 1,     /* the document cannot be loaded; the value: the engine's error code */
  ORVANEL_RENDER_FAIL_PAGE = 2,     /* a page cannot be loaded or drawn within the limits; the page index */
  ORVANEL_RENDER_FAIL_DRAW = 3,     /* drawing the page failed otherwise; the page index */
  ORVANEL_RENDER_FAIL_FINISH = 4,   /* the output cannot be completed; no value */
  ORVANEL_RENDER_FAIL_USAGE = 5     /* the arguments are not what the agent passes; no value */
};

typedef struct {
  uint32_t type;
  uint32_t length;
} orvanel_render_header;

#endif
