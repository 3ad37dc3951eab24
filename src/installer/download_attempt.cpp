// One download attempt: decide where to start from the partial file and its origin
// record, ask for the rest, and take the reply only when it continues those bytes.
#include <filesystem>
#include <optional>

#include "common/format.h"
#include "common/version.h"
#include "installer/download.h"
#include "installer/partial_origin.h"
#include "shell/config.h"
#include "shell/engine.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;

std::int64_t fileSize(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(platform::toPath(path), ec);
  return ec ? 0 : static_cast<std::int64_t>(n);
}

// Where an attempt starts: the partial file's size, but only when its origin record says
// it holds bytes of this very address; otherwise 0, and the reply then replaces it.
struct Resume {
  std::int64_t offset = 0;
  PartOrigin origin;
};

Resume resumePoint(const std::string& part, const std::string& url) {
  std::int64_t size = fileSize(part);
  auto origin = readOrigin(originPath(part));
  if (size <= 0 || !origin || origin->url != url) return {};
  if (origin->total > 0 && size > origin->total) return {};
  return {size, *origin};
}

// If-Range wants a strong validator: with it, a server whose file changed sends the
// whole new file (200) instead of the rest of a different one.
std::string ifRangeValidator(const PartOrigin& o) {
  if (!o.etag.empty() && o.etag.rfind("W/", 0) != 0) return o.etag;
  return o.lastModified;
}

struct ContentRange {
  std::int64_t start = -1;  // -1 when absent or "*"
  std::int64_t total = -1;
};

std::int64_t number(const std::string& s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 18) return -1;
  return std::stoll(s);
}

// "bytes 100-199/200" or "bytes */200".
ContentRange parseContentRange(const std::string& value) {
  ContentRange cr;
  if (value.rfind("bytes ", 0) != 0) return cr;
  std::string rest = value.substr(6);
  size_t slash = rest.find('/');
  if (slash == std::string::npos) return cr;
  cr.total = number(rest.substr(slash + 1));
  cr.start = number(rest.substr(0, rest.find('-')));
  return cr;
}

bool sameValidator(const std::string& recorded, const std::string& now) {
  return recorded.empty() || now.empty() || recorded == now;
}

bool sameFile(const net::HttpResponse& head, const PartOrigin& origin) {
  return sameValidator(origin.etag, head.header("etag")) &&
         sameValidator(origin.lastModified, head.header("last-modified"));
}

// A 206 continues the bytes on disk when it starts where they end and, as far as the
// server tells, belongs to the same file (a server may ignore If-Range).
bool continuesPartial(const net::HttpResponse& head, const Resume& r) {
  ContentRange cr = parseContentRange(head.header("content-range"));
  if (cr.start >= 0 && cr.start != r.offset) return false;
  if (cr.total >= 0 && r.origin.total > 0 && cr.total != r.origin.total) return false;
  return sameFile(head, r.origin);
}

PartOrigin originOf(const std::string& url, const net::HttpResponse& head) {
  return {url, head.header("etag"), head.header("last-modified"), head.contentLength > 0 ? head.contentLength : -1};
}

// Publishes the final size and gives the complete file its name (replacing an old one).
Status finish(engine& e, const std::string& part, const std::string& dest, const std::string& label,
              std::int64_t size) {
  e.setProg(label, size, size);
  std::error_code ec;
  fs::rename(platform::toPath(part), platform::toPath(dest), ec);
  if (ec) return Error{"no se pudo renombrar " + part + ": " + ec.message()};
  forgetOrigin(originPath(part));
  return {};
}

class Attempt {
 public:
  Attempt(engine& e, const std::string& url, const std::string& dest, const std::string& label)
      : e_(e), url_(url), dest_(dest), label_(label), part_(dest + ".part"), resume_(resumePoint(part_, url)) {}

  Status run() {
    // Every byte arrived before, but the move to the final name never happened.
    if (resume_.offset > 0 && resume_.offset == resume_.origin.total) {
      return finish(e_, part_, dest_, label_, resume_.offset);
    }
    auto reply = downloadClient().send(request());
    file_.close();
    if (reply.failed()) return reply.error();
    if (completeOnServer_) return finish(e_, part_, dest_, label_, resume_.offset);
    if (refusal_) return *refusal_;
    if (!count_) return Error{format("HTTP %d", reply.value().status)};
    if (count_->total > 0 && count_->n != count_->total) {
      return Error{format("descarga incompleta (%d de %d bytes)", count_->n, count_->total)};
    }
    return finish(e_, part_, dest_, label_, count_->n);
  }

 private:
  net::HttpRequest request() {
    net::HttpRequest req;
    req.url = url_;
    req.headers = {{"User-Agent", userAgent}};
    if (resume_.offset > 0) {
      req.headers.emplace_back("Range", format("bytes=%d-", resume_.offset));
      if (std::string v = ifRangeValidator(resume_.origin); !v.empty()) req.headers.emplace_back("If-Range", v);
    }
    // No overall limit: only a transfer that stops moving is abandoned, so the next
    // attempt can resume after a laptop slept or the network changed.
    req.stallLimit = config::stallLimit();
    req.receiveBuffer = downloadChunk;
    req.onHead = [this](const net::HttpResponse& head) { return onHead(head); };
    req.onBody = [this](const char* data, size_t size) { return onBody(data, size); };
    req.bodyError = [this] { return writeError_.value_or(Error{"escritura interrumpida"}); };
    return req;
  }

  // Error bodies never reach the partial file: the status decides before any byte.
  bool onHead(const net::HttpResponse& head) {
    if (head.status == 206 && resume_.offset > 0) {
      if (!continuesPartial(head, resume_)) {
        return startAfresh(Error{"el servidor envió otra versión del archivo; se descargará de nuevo"});
      }
      return open(platform::OpenMode::Append, resume_.offset, head.contentLength);
    }
    if (head.status == 200) {
      // The whole file comes: the partial file is emptied and recorded as this address's.
      if (!open(platform::OpenMode::Truncate, 0, head.contentLength)) return false;
      Status recorded = writeOrigin(originPath(part_), originOf(url_, head));
      return recorded.succeeded() || refuse(recorded.error());
    }
    if (head.status == 416 && resume_.offset > 0) return rangeNotSatisfiable(head);
    return refuse(Error{format("HTTP %d", head.status)});
  }

  // A range beyond the end: the bytes on disk are the whole file when the server's size
  // matches them; otherwise they are not this file's, and the next attempt starts afresh.
  bool rangeNotSatisfiable(const net::HttpResponse& head) {
    ContentRange cr = parseContentRange(head.header("content-range"));
    if (cr.total == resume_.offset && sameFile(head, resume_.origin)) {
      completeOnServer_ = true;
      return false;
    }
    return startAfresh(Error{format("HTTP %d", head.status)});
  }

  bool startAfresh(Error why) {
    forgetOrigin(originPath(part_));
    return refuse(std::move(why));
  }

  bool open(platform::OpenMode mode, std::int64_t offset, std::int64_t length) {
    auto file = platform::openForWrite(part_, mode, 0644);
    if (file.failed()) return refuse(file.error());
    file_ = std::move(file.value());
    std::int64_t total = length > 0 ? length + offset : length;
    count_.emplace(counter{file_, offset, total, label_, e_});
    return true;
  }

  bool onBody(const char* data, size_t size) {
    Status written = count_->Write(data, size);
    if (written.succeeded()) return true;
    writeError_ = written.error();
    return false;
  }

  bool refuse(Error why) {
    refusal_ = std::move(why);
    return false;
  }

  engine& e_;
  const std::string& url_;
  const std::string& dest_;
  const std::string& label_;
  std::string part_;
  Resume resume_;
  platform::WritableFile file_;
  std::optional<counter> count_;
  std::optional<Error> refusal_;
  std::optional<Error> writeError_;
  bool completeOnServer_ = false;
};

}  // namespace

Status downloadOnce(engine& e, const std::string& url, const std::string& dest, const std::string& label) {
  return Attempt(e, url, dest, label).run();
}

}  // namespace ombrix
