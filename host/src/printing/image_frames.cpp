// What every image file shares: the frame's size in points, the refusals of a frame too large and of a job
// that draws too much, and the choice of decoder by the file's leading bytes (image_decoders.hpp holds the
// decoders).
#include "printing/image_frames.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "printing/image_decoders.hpp"

namespace orvanel::printing {
namespace {

// Reads at most limit bytes and shrinks the vector to what was read, so a short file gives fewer
// bytes and one that cannot be opened gives none; either way no prefix matches in
// open_image_frames.
std::vector<std::uint8_t> read_head(const std::string& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> head(limit);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(limit));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

// False when the data is shorter than the prefix, so a two-byte file never matches a four-byte
// signature.
bool starts_with(const std::vector<std::uint8_t>& data, std::initializer_list<std::uint8_t> prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

}  // namespace

// Copies n bytes across as many refills as needed, or only advances when out is null (skip).
// Example: 10 bytes left in the view and n = 25 takes 10, refills, then takes 15. On a false
// return the bytes already taken stay consumed.
bool ForwardBytes::read(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    if (pos_ == view_.size() && !refill()) return false;
    std::size_t take = std::min(n, view_.size() - pos_);
    if (out != nullptr) {
      std::memcpy(out, view_.data() + pos_, take);
      out += take;
    }
    pos_ += take;
    n -= take;
  }
  return true;
}

// A view over memory has no fd, so its end is final. A read of zero bytes is the end of the file
// and leaves error_ empty; only a failed read sets it, which is how callers tell the two apart.
// Each refill reuses storage_, so one piece of the file is held at a time.
bool ForwardBytes::refill() {
  if (!fd_.valid()) return false;
  auto n = platform::read_some(fd_, storage_);
  if (!n) {
    error_ = n.failure().message;
    return false;
  }
  if (*n == 0) return false;
  view_ = {storage_.data(), *n};
  pos_ = 0;
  return true;
}

// 72 points to the inch: 1920 pixels at the default 96 dpi are 1920 × 72 / 96 = 1440 points.
double ImageFrame::width_points() const {
  return width * 72.0 / dpi_x;
}
double ImageFrame::height_points() const {
  return height * 72.0 / dpi_y;
}

// drawn stays empty, so the whole surface is shown at x = y = 0 with the default 96 dpi.
ImageFrame whole_frame(Surface pixels) {
  ImageFrame frame;
  frame.width = static_cast<std::uint32_t>(cairo_image_surface_get_width(pixels.get()));
  frame.height = static_cast<std::uint32_t>(cairo_image_surface_get_height(pixels.get()));
  frame.pixels = std::move(pixels);
  return frame;
}

ImageFailure too_many_pixels(std::uint64_t width, std::uint64_t height) {
  return ImageFailure::TooManyPixels(width, height, MAX_FRAME_PIXELS);
}

ImageFailure too_much_to_draw(std::size_t frames, std::uint64_t pixels) {
  return ImageFailure::TooMuchToDraw(frames, pixels, MAX_JOB_PIXELS, MAX_JOB_FRAMES);
}

// Gives back this claim's own bytes first, then takes the other's and empties it, so the other's
// destructor gives nothing back twice. The move constructor runs this on a default claim, whose
// release does nothing.
ImageMemory::Claim& ImageMemory::Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    small_ = other.small_;
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

// owner_ is cleared before give_back, so a second release, such as the destructor's after an
// explicit one, does nothing.
void ImageMemory::Claim::release() {
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->give_back(small_, bytes_);
  bytes_ = 0;
}

// A claim of zero bytes is returned unheld and never waits. Example with image_memory():
// 1,000,000,000 bytes is large and is cut to the shared 800,000,000, so it is granted only once
// the shared lane holds nothing.
ImageResult<ImageMemory::Claim> ImageMemory::take(std::uint64_t bytes) {
  Claim claim;
  if (bytes == 0) return claim;
  const bool small = bytes <= limits_.small_claim;
  const std::uint64_t capacity = small ? limits_.small_lane : limits_.shared;
  bytes = std::min(bytes, capacity);
  Lane& lane = small ? small_ : shared_;
  std::unique_lock lock(mutex_);
  // Each caller gets its own number in the lane's queue; the predicate grants only the front of
  // the queue, so a large claim that does not fit yet blocks those behind it rather than being
  // overtaken.
  const int me = next_waiter_++;
  lane.queue.push_back(me);
  const bool granted = changed_.wait_for(
      lock, limits_.wait, [&] { return lane.queue.front() == me && lane.held + bytes <= capacity; });
  // Removed whether granted or timed out, so a waiter that gave up never blocks the front of the
  // queue.
  lane.queue.remove(me);
  // The next in line may fit beside this claim, or have waited only for this one to leave the queue.
  changed_.notify_all();
  if (!granted) return ImageFailure::MemoryBusy(static_cast<std::uint64_t>(limits_.wait.count()));
  lane.held += bytes;
  // The peak across both lanes, read by most_held().
  most_held_ = std::max(most_held_, shared_.held + small_.held);
  claim.owner_ = this;
  claim.small_ = small;
  claim.bytes_ = bytes;
  return claim;
}

// The lock is dropped before notifying; every waiter rechecks its own lane's predicate.
void ImageMemory::give_back(bool small, std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    (small ? small_ : shared_).held -= bytes;
  }
  changed_.notify_all();
}

std::uint64_t ImageMemory::held() const {
  std::lock_guard lock(mutex_);
  return shared_.held + small_.held;
}
std::size_t ImageMemory::waiting() const {
  std::lock_guard lock(mutex_);
  return shared_.queue.size() + small_.queue.size();
}
std::uint64_t ImageMemory::most_held() const {
  std::lock_guard lock(mutex_);
  return most_held_;
}

// A function-local static, built once on first use. Shared: 8 × 100,000,000 = 800,000,000 bytes; a
// claim of at most 16,000,000 bytes (4 megapixels at 4 bytes a pixel) goes to the 64,000,000-byte
// small lane.
ImageMemory& image_memory() {
  static ImageMemory memory({.shared = 8 * MAX_FRAME_PIXELS,
                             .small_claim = 16'000'000,
                             .small_lane = 64'000'000,
                             .wait = std::chrono::minutes(2)});
  return memory;
}

ImageResult<Surface> surface_over(unsigned char* data, int width, int height, int stride, void* owner,
                                  void (*release)(void*)) {
  Surface surface(cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, width, height, stride));
  // Only the key's address matters: it tags the user data so cairo calls release(owner) when the
  // surface is destroyed.
  static cairo_user_data_key_t owned;
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(surface.get(), &owned, owner, release) != CAIRO_STATUS_SUCCESS) {
    // Called at once on failure, so the caller's pixels are freed whichever way this ends.
    release(owner);
    return image_words(cairo_status_to_string(cairo_surface_status(surface.get())));
  }
  return surface;
}

ImageResult<std::unique_ptr<ImageFrames>> open_image_frames(const std::string& path, ImageMemory& memory) {
  // Four bytes tell TIFF ("II*\0" little-endian, "MM\0*" big-endian) and GIF ("GIF8"); anything
  // else, including an empty or unreadable file, goes to gdk-pixbuf, whose failure is then the one
  // returned.
  auto head = read_head(path, 4);
  ImageResult<std::unique_ptr<ImageFrames>> frames = ImageFailure::Undecodable();
  if (starts_with(head, {0x49, 0x49, 0x2A, 0x00}) || starts_with(head, {0x4D, 0x4D, 0x00, 0x2A})) {
    frames = open_tiff_pages(path);
  } else if (starts_with(head, {'G', 'I', 'F', '8'})) {
    frames = open_gif_frames(path);
  } else {
    frames = open_pixbuf_frames(path, memory);
  }
  if (!frames) return frames;
  // Known before anything is decoded past the first frame, or sent.
  const std::size_t count = (*frames)->count();
  const std::uint64_t pixels = (*frames)->pixels();
  // Example: five frames of 100,000,000 pixels add up to 500,000,000 > MAX_JOB_PIXELS and are
  // refused; 10,001 frames are refused however small.
  if (count > MAX_JOB_FRAMES || pixels > MAX_JOB_PIXELS) return too_much_to_draw(count, pixels);
  // The pixbuf decoder already holds its claim, taken once the loader knows the size; the TIFF and
  // GIF decoders do not, so their claim is taken here from memory(), waiting its turn.
  if (!(*frames)->claim().held()) {
    auto claim = memory.take((*frames)->memory());
    if (!claim) return claim.failure();
    (*frames)->hold(std::move(*claim));
  }
  return frames;
}

}  // namespace orvanel::printing
