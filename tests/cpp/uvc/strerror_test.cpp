// Texts of the result codes and the error line of uvc_perror.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "vorla_uvc.h"

namespace {

// Checks the text of the result codes and the line that uvc_perror prints. The table includes
// values just outside the known codes, such as 1, -13 and -53, which must give the same fallback
// text as -99. For the printed line, the process's stderr is swapped for a temporary file and read
// back.
TEST(Strerror, EveryCodeHasItsText) {
  const std::pair<int, const char *> table[] = {
      {0, "Success"},           {-1, "I/O error"},        {-2, "Invalid parameter"},
      {-3, "Access denied"},    {-4, "No such device"},   {-5, "Not found"},
      {-6, "Busy"},             {-7, "Timeout"},          {-8, "Overflow"},
      {-9, "Pipe"},             {-10, "Interrupted"},     {-11, "Out of memory"},
      {-12, "Not supported"},   {-50, "Invalid device"},  {-51, "Invalid mode"},
      {-52, "Callback exists"}, {-99, "Unknown error"},   {1, "Unknown error"},
      {-13, "Unknown error"},   {-53, "Unknown error"},
  };
  for (const auto &[code, text] : table) EXPECT_STREQ(uvc_strerror(code), text) << code;
}

TEST(Strerror, CodesAreLibusbCodes) {
  EXPECT_EQ(UVC_ERROR_ACCESS, LIBUSB_ERROR_ACCESS);
  EXPECT_EQ(UVC_ERROR_BUSY, LIBUSB_ERROR_BUSY);
  EXPECT_EQ(UVC_ERROR_NOT_SUPPORTED, LIBUSB_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(UVC_ERROR_OTHER, LIBUSB_ERROR_OTHER);
}

std::string stderr_of(int err, const char *msg) {
  // Text buffered before the swap would otherwise end up in the temporary file.
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  std::FILE *file = std::tmpfile();
  dup2(fileno(file), STDERR_FILENO);
  uvc_perror(err, msg);
  // Needed before descriptor 2 is restored, or buffered text would go to the real stderr and the
  // file would miss it.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

TEST(Perror, WritesMessageTextAndLineBreak) {
  EXPECT_EQ(stderr_of(-6, "open"), "open: Busy\n");
  // With an empty or null message the colon and space are dropped too.
  EXPECT_EQ(stderr_of(-51, ""), "Invalid mode\n");
  EXPECT_EQ(stderr_of(-99, nullptr), "Unknown error\n");
}

}  // namespace
