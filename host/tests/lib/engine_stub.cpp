// A loadable shared library standing in for the PDF engine in the library search tests.
extern "C" int orvanel_engine_stub_marker() { return 42; }
