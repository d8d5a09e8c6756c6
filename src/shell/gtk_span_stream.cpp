/*
 * Serves a fixed byte range of a descriptor through a GInputStream subclass. span_stream_new fills
 * in the descriptor, the offset and the count left; reads advance the one and shrink the other
 * until nothing is left and they report end of stream. The descriptor is closed by an explicit
 * close or by finalization, whichever comes first.
 */
#include "shell/gtk_span_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvane {
namespace {

struct SpanStream {
  GInputStream parent;
  int fd;
  // A read moves offset up and left down by the same amount, so their sum stays the end of the
  // span.
  std::uint64_t offset;
  std::uint64_t left;
};

struct SpanStreamClass {
  GInputStreamClass parent_class;
};

GObjectClass* parent_class = nullptr;

SpanStream* as_span(gpointer object) { return static_cast<SpanStream*>(object); }

void close_fd(SpanStream* self) {
  if (self->fd >= 0) ::close(self->fd);
  // Finalization also runs after an explicit close; -1 keeps it from closing a descriptor number
  // that has been reused since.
  self->fd = -1;
}

gssize span_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  SpanStream* self = as_span(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  // With 100 bytes left, a request for 4096 reads at most 100.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, self->left));
  if (want == 0) return 0;
  for (;;) {
    const ssize_t got = ::pread(self->fd, buffer, want, static_cast<off_t>(self->offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first, since the calls below may change errno.
      const int code = errno;
      g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
      return -1;
    }
    self->offset += static_cast<std::uint64_t>(got);
    self->left -= static_cast<std::uint64_t>(got);
    return got;
  }
}

gboolean span_close(GInputStream* stream, GCancellable*, GError**) {
  close_fd(as_span(stream));
  return TRUE;
}

void span_finalize(GObject* object) {
  close_fd(as_span(object));
  parent_class->finalize(object);
}

GType span_stream_type() {
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(SpanStreamClass);
    info.class_init = [](gpointer klass, gpointer) {
      parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
      G_OBJECT_CLASS(klass)->finalize = span_finalize;
      G_INPUT_STREAM_CLASS(klass)->read_fn = span_read;
      G_INPUT_STREAM_CLASS(klass)->close_fn = span_close;
    };
    info.instance_size = sizeof(SpanStream);
    // Zero-filled memory would name descriptor 0, which finalization would then close.
    info.instance_init = [](GTypeInstance* instance, gpointer) { as_span(instance)->fd = -1; };
    return g_type_register_static(G_TYPE_INPUT_STREAM, "CorvaneSpanStream", &info, GTypeFlags(0));
  }();
  return type;
}

}  // namespace

GInputStream* span_stream_new(OwnedFd file, std::uint64_t offset, std::uint64_t length) {
  auto* stream = as_span(g_object_new(span_stream_type(), nullptr));
  stream->fd = file.release();
  stream->offset = offset;
  stream->left = length;
  return G_INPUT_STREAM(stream);
}

}  // namespace corvane
