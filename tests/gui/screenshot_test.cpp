// A picture of the main window as the test display shows it, kept as a
// build artefact (artifacts/screenshot.png in the build folder).
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "window_fixture.h"

// Last: X11's macros (None, ...) would clash with names in the headers above.
#include <X11/Xutil.h>
#include <tk.h>

namespace tamblix::test {
namespace {

namespace p = main_paths;

// Copies the window's pixels from the X server into a Tk photo image.
void capture_into_photo(Tcl_Interp* interp, const std::string& window, const char* photo) {
  // The X display is taken from the interpreter's Tk main window.
  Display* display = Tk_Display(Tk_MainWindow(interp));
  gui::Tcl tcl(interp);
  // wm frame gives the id of the toplevel's outermost X window as hex text such as "0x…"; base 0
  // lets stoul read the prefix.
  const Window id = static_cast<Window>(std::stoul(tcl.call({"wm", "frame", window}), nullptr, 0));
  XWindowAttributes attributes;
  // ASSERT in this void helper returns only from the helper, and the test goes on.
  ASSERT_TRUE(XGetWindowAttributes(display, id, &attributes));
  // Reads the whole window, every plane, in ZPixmap layout, at the size just read.
  XImage* image = XGetImage(display, id, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  // Counts the trailing zero bits of a channel mask, e.g. 0xff0000 gives 16, so (pixel & mask) >>
  // shift yields that channel's value; a zero mask gives 0.
  auto shift_of = [](unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return shift;
  };
  const int red = shift_of(image->red_mask), green = shift_of(image->green_mask), blue = shift_of(image->blue_mask);
  // Four bytes per pixel, row by row, red, green, blue and then an opaque alpha.
  std::vector<unsigned char> pixels(static_cast<std::size_t>(image->width) * image->height * 4);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      unsigned char* out = &pixels[(static_cast<std::size_t>(y) * image->width + x) * 4];
      out[0] = static_cast<unsigned char>((pixel & image->red_mask) >> red);
      out[1] = static_cast<unsigned char>((pixel & image->green_mask) >> green);
      out[2] = static_cast<unsigned char>((pixel & image->blue_mask) >> blue);
      out[3] = 255;
    }
  }
  // Creates an empty photo and fills it from the buffer; pitch is bytes per row, and the offsets
  // place red, green, blue and alpha at bytes 0 to 3.
  tcl.call({"image", "create", "photo", photo});
  Tk_PhotoHandle handle = Tk_FindPhoto(interp, photo);
  Tk_PhotoImageBlock block{};
  block.pixelPtr = pixels.data();
  block.width = image->width;
  block.height = image->height;
  block.pitch = image->width * 4;
  block.pixelSize = 4;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = 3;
  // TK_PHOTO_COMPOSITE_SET replaces the photo's pixels instead of blending.
  EXPECT_EQ(Tk_PhotoPutBlock(interp, handle, &block, 0, 0, image->width, image->height, TK_PHOTO_COMPOSITE_SET),
            TCL_OK);
  // Frees the X image; the pixel vector holds its own copy of the data.
  XDestroyImage(image);
}

TEST_F(WindowTest, ScreenshotOfTheMainWindow) {
  Options options;
  options.VServerPort = "vpn.example.com";
  options.username = "alice";
  open(options);
  type_into(p::ENTRY_PASSWORD, "secret");
  app().log_message("Starting New VPN Connection...", "blue");
  app().log_message("Start Auto VPN ... Authentication...", "blue");
  app().log_message("Server Certificate Verification Successful.", "green");
  app().log_message("Trying to connect via WireGuard...", "blue");
  app().log_message("==> WireGuard VPN connected !!", "green");
  app().log_message("==> Remote Subnet: 192.168.10.0/24", "green");
  app().connected = true;
  // Sets connected and calls update_btn directly, so the button shows Disconnect without any
  // attempt.
  window().update_btn();
  pump();

  capture_into_photo(interp_, ".", "::test::shot");
  // TAMBLIX_ARTIFACT_DIR comes from the build as a path macro.
  const std::filesystem::path dir = TAMBLIX_ARTIFACT_DIR;
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "screenshot.png").string();
  // The old file is removed so the exists check proves this run wrote it.
  std::filesystem::remove(file);
  tk({"::test::shot", "write", file, "-format", "png"});
  ASSERT_TRUE(std::filesystem::exists(file));

  // Reading the file back as a photo shows it decodes as a PNG of 800 by 700 pixels.
  tk({"image", "create", "photo", "::test::read_back", "-file", file});
  EXPECT_EQ(tk({"image", "width", "::test::read_back"}), "800");
  EXPECT_EQ(tk({"image", "height", "::test::read_back"}), "700");
  // The window's background at a corner, and the white container inside.
  EXPECT_EQ(tk({"::test::read_back", "get", 2, 2}), "233 239 241");
  EXPECT_EQ(tk({"::test::read_back", "get", 400, 80}), "255 255 255");
}

}  // namespace
}  // namespace tamblix::test
