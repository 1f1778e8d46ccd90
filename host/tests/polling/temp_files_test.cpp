#include "polling/temp_files.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "env_guard.hpp"

namespace orvanel::polling {
namespace {

TEST(TempJobFile, NamesFollowTheJobAndThePrinter) {
  struct Case {
    const char* job_id;
    const char* printer;
    const char* ext;
    const char* name;
  };
  const Case cases[] = {
      {"1042", "HP LaserJet 4", "pdf", "tamsel_raw_job_1042_HP_LaserJet_4.pdf"},
      {"a/b\\c", "P", "png", "tamsel_raw_job_a_b_c_P.png"},
      {"7", "\\\\server\\share", "pdf", "tamsel_raw_job_7___server_share.pdf"},
      {"job 1.2", "x:y|z", "jpg", "tamsel_raw_job_job 1.2_x_y_z.jpg"},
      {"", "", "tiff", "tamsel_raw_job__.tiff"},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_job_file_name(c.job_id, c.printer, c.ext), c.name);
}

TEST(TempJobFile, LiesInTheTemporaryFolder) {
  {
    EnvGuard tmp("TMPDIR", "/var/tmp/orvanel-x");
    EXPECT_EQ(TempFileClaim("9", "P", "pdf").path(), "/var/tmp/orvanel-x/tamsel_raw_job_9_P.pdf");
  }
  EnvGuard none("TMPDIR", nullptr);
  EXPECT_EQ(TempFileClaim("../9", "P", "pdf").path(), "/tmp/tamsel_raw_job_.._9_P.pdf");
}

TEST(TempJobFile, RunsAtTheSameTimeGetTheirOwnFiles) {
  EnvGuard tmp("TMPDIR", "/t");
  auto first = std::make_unique<TempFileClaim>("5", "Front Desk", "pdf");
  auto second = std::make_unique<TempFileClaim>("5", "Front Desk", "pdf");
  TempFileClaim third("5", "Front Desk", "pdf");
  // Another printer's name that reads the same once made safe is kept apart too.
  TempFileClaim lookalike("5", "Front_Desk", "pdf");
  EXPECT_EQ(first->path(), "/t/tamsel_raw_job_5_Front_Desk.pdf");
  EXPECT_EQ(second->path(), "/t/tamsel_raw_job_5_Front_Desk (2).pdf");
  EXPECT_EQ(third.path(), "/t/tamsel_raw_job_5_Front_Desk (3).pdf");
  EXPECT_EQ(lookalike.path(), "/t/tamsel_raw_job_5_Front_Desk (4).pdf");
  // A name comes free when its run ends; the plain name goes to the next run again.
  first.reset();
  EXPECT_EQ(TempFileClaim("5", "Front Desk", "pdf").path(), "/t/tamsel_raw_job_5_Front_Desk.pdf");
  second.reset();
  EXPECT_EQ(TempFileClaim("5", "Front Desk", "pdf").path(), "/t/tamsel_raw_job_5_Front_Desk.pdf");
}

}  // namespace
}  // namespace orvanel::polling
