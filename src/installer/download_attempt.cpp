// One download attempt: decide where to start from the partial file and its origin
// record, ask for the rest, and take the reply only when it continues those bytes.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "common/byte_size.h"
#include "common/failure_text.h"
#include "common/text.h"
#include "common/format.h"
#include "common/version.h"
#include "installer/digest.h"
#include "installer/disk_room.h"
#include "installer/download.h"
#include "installer/file_moves.h"
#include "shell/origin_record.h"
#include "shell/activity_log.h"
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

std::int64_t number(const std::string& s) { return text::decimalCount(s).value_or(-1); }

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

// What the model hub publishes about the file on its first reply, the redirect to the
// storage host: X-Linked-Size (bytes) and X-Linked-Etag (the quoted SHA-256 of the file).
struct Published {
  std::int64_t size = -1;
  std::string sha256;  // 64 lower-case hex digits, or "" when none was announced
};

std::string digestOfEtag(std::string value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  if (value.size() != 64 || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return "";
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value;
}

Published publishedBy(const net::HttpResponse& head) {
  std::int64_t size = number(head.firstHeader("x-linked-size"));
  return {size > 0 ? size : -1, digestOfEtag(head.firstHeader("x-linked-etag"))};
}

bool sameValidator(const std::string& recorded, const std::string& now) {
  return recorded.empty() || now.empty() || recorded == now;
}

bool sameFile(const net::HttpResponse& head, const PartOrigin& origin) {
  Published pub = publishedBy(head);
  return sameValidator(origin.etag, head.header("etag")) &&
         sameValidator(origin.lastModified, head.header("last-modified")) &&
         sameValidator(origin.sha256, pub.sha256) && (pub.size < 0 || origin.total < 0 || pub.size == origin.total);
}

// A 206 continues the bytes on disk when it starts where they end and, as far as the
// servers tell, belongs to the same file (a server may ignore If-Range).
bool continuesPartial(const net::HttpResponse& head, const Resume& r) {
  ContentRange cr = parseContentRange(head.header("content-range"));
  if (cr.start >= 0 && cr.start != r.offset) return false;
  if (cr.total >= 0 && r.origin.total > 0 && cr.total != r.origin.total) return false;
  return sameFile(head, r.origin);
}

// The published size, when there is one, is the size the file must reach.
PartOrigin originOf(const std::string& url, const net::HttpResponse& head) {
  Published pub = publishedBy(head);
  std::int64_t total = pub.size > 0 ? pub.size : (head.contentLength > 0 ? head.contentLength : -1);
  return {url, head.header("etag"), head.header("last-modified"), total, pub.sha256};
}

std::string folderOf(const std::string& path) {
  std::string folder = platform::fromPath(platform::toPath(path).parent_path());
  return folder.empty() ? "." : folder;
}

class Attempt {
 public:
  Attempt(engine& e, const std::string& url, const std::string& dest, const std::string& label,
          const DownloadOptions& options)
      : e_(e),
        files_(*e.files),
        url_(url),
        dest_(dest),
        label_(label),
        check_(options.check),
        part_(options.part.empty() ? dest + ".part" : options.part),
        resume_(resumePoint(part_, url)) {
    if (resume_.offset > 0) origin_ = resume_.origin;
  }

  AttemptOutcome run() {
    if (resume_.offset > 0) {
      if (Status hashed = hashKeptBytes(); hashed.failed()) return {hashed};
      // Every byte arrived before, but the move to the final name never happened.
      if (resume_.offset == resume_.origin.total) return finish(resume_.offset);
      logf("  > Reanudando desde %s%s", readableSize(resume_.offset),
           resume_.origin.total > 0 ? " de " + readableSize(resume_.origin.total) : std::string());
      // The size is known from the start: a disk without room for the rest fails now.
      if (resume_.origin.total > 0) {
        if (Status room = ensureRoom(folderOf(dest_), static_cast<std::uint64_t>(resume_.origin.total - resume_.offset),
                                     files_);
            room.failed()) {
          return {room, false};
        }
      }
    }
    auto reply = downloadClient().send(request());
    if (file_) file_->close();
    // The last bytes show, however soon after the previous report the attempt ended.
    if (count_) count_->reportNow();
    if (reply.failed()) return {reply.error(), !diskFull_};
    if (completeOnServer_) return finish(resume_.offset);
    if (refusal_) return {*refusal_, retryRefusal_};
    if (!count_) return {statusError(reply.value().status)};
    std::int64_t expected = origin_.total > 0 ? origin_.total : count_->total;
    if (expected > 0 && count_->n < expected) {
      return {Error{format("descarga incompleta (%d de %d bytes)", count_->n, expected)}};
    }
    return finish(count_->n);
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

  // The bytes already on disk enter the digest first, read once more: cheaper than
  // keeping a hasher's state across restarts, and only a resumed attempt pays for it.
  // Only a partial file whose record holds a published digest needs it.
  Status hashKeptBytes() {
    if (resume_.origin.sha256.empty()) return {};
    auto file = platform::openForRead(part_);
    if (file.failed()) return file.error();
    hash_ = std::make_unique<platform::Sha256>();
    std::vector<char> chunk(downloadChunk);
    for (std::int64_t left = resume_.offset; left > 0;) {
      auto got = file.value().read(chunk.data(), static_cast<size_t>(std::min(left, static_cast<std::int64_t>(chunk.size()))));
      if (got.failed()) return got.error();
      if (got.value() == 0) return Error{"el archivo parcial se acortó mientras se leía"};
      hash_->update(chunk.data(), got.value());
      left -= static_cast<std::int64_t>(got.value());
    }
    return {};
  }

  // Error bodies never reach the partial file: the status decides before any byte.
  bool onHead(const net::HttpResponse& head) {
    if (head.status == 206 && resume_.offset > 0) {
      if (!continuesPartial(head, resume_)) {
        return startAfresh(Error{"el servidor envió otra versión del archivo; se descargará de nuevo"});
      }
      std::int64_t rest = head.contentLength;
      if (!hasRoom(rest, 0)) return false;
      return open(platform::OpenMode::Append, resume_.offset, rest > 0 ? rest + resume_.offset : origin_.total);
    }
    if (head.status == 200) return wholeFile(head);
    if (head.status == 416 && resume_.offset > 0) return rangeNotSatisfiable(head);
    return refuse(statusError(head.status));
  }

  // The whole file comes: the partial file is emptied and recorded as this address's,
  // with what the host published about the file.
  bool wholeFile(const net::HttpResponse& head) {
    PartOrigin origin = originOf(url_, head);
    Published pub = publishedBy(head);
    if (pub.size > 0 && head.contentLength >= 0 && head.contentLength != pub.size) {
      return refuse(Error{format("el servidor envía %d bytes y el archivo publicado tiene %d", head.contentLength,
                                 pub.size)});
    }
    // Opened (and emptied) first: a folder that cannot be written says so, whatever its
    // free space, and the old bytes no longer count against the room.
    if (!open(platform::OpenMode::Truncate, 0, origin.total)) return false;
    if (!hasRoom(origin.total, 0)) return false;
    origin_ = origin;
    hash_ = origin.sha256.empty() ? nullptr : std::make_unique<platform::Sha256>();
    count_->digest = hash_.get();
    Status recorded = writeOrigin(originPath(part_), origin, files_);
    return recorded.succeeded() || refuse(recorded.error());
  }

  // Whether the disk holds `needed` more bytes (unknown when not above zero) once
  // `released` bytes are given back; refuses the reply for good when not.
  bool hasRoom(std::int64_t needed, std::int64_t released) {
    if (needed - released <= 0) return true;
    Status room = ensureRoom(folderOf(dest_), static_cast<std::uint64_t>(needed - released), files_);
    if (room.succeeded()) return true;
    retryRefusal_ = false;
    return refuse(room.error());
  }

  // A range beyond the end: the bytes on disk are the whole file when the server's size
  // matches them; otherwise they are not this file's, and the next attempt starts afresh.
  bool rangeNotSatisfiable(const net::HttpResponse& head) {
    ContentRange cr = parseContentRange(head.header("content-range"));
    if (cr.total == resume_.offset && sameFile(head, resume_.origin)) {
      completeOnServer_ = true;
      return false;
    }
    return startAfresh(statusError(head.status));
  }

  // A status the server gives for its own failure or refusal says so in the user's
  // words; one that only makes no sense for this request stays bare.
  Error statusError(long status) const {
    if (status >= 400 && status != 416) return serverFailure(status, url_);
    return Error{format("HTTP %d", status)};
  }

  bool startAfresh(Error why) {
    forgetOrigin(originPath(part_), files_);
    return refuse(std::move(why));
  }

  bool open(platform::OpenMode mode, std::int64_t offset, std::int64_t total) {
    auto file = files_.openForWrite(part_, mode, 0644);
    if (file.failed()) return refuse(file.error());
    file_ = std::move(file.value());
    count_.emplace(counter{*file_, offset, total, label_, e_});
    count_->digest = hash_.get();
    return true;
  }

  bool onBody(const char* data, size_t size) {
    Status written = count_->Write(data, size);
    if (written.succeeded()) return true;
    diskFull_ = file_->diskFull();
    // The file layer already leads with the cause (a full disk, a locked folder).
    writeError_ = written.error();
    return false;
  }

  bool refuse(Error why) {
    refusal_ = std::move(why);
    return false;
  }

  // The complete file is checked against what was published before it takes its name;
  // bytes that fail the check are deleted, as no later attempt could make them right.
  AttemptOutcome finish(std::int64_t size) {
    if (Status checked = check(size); checked.failed()) {
      discard();
      return {checked, false};
    }
    e_.setProg(label_, size, size);
    PartOrigin kept = origin_;
    kept.total = size;
    // The record goes first: a file that takes the name always finds its own record.
    if (Status recorded = writeOrigin(originPath(dest_), kept, files_); recorded.failed()) return {recorded.error()};
    if (Status moved = moveWaitingTurn(part_, dest_, files_); moved.failed()) {
      return {wrap("no se pudo poner en su sitio el archivo descargado", moved.error())};
    }
    forgetOrigin(originPath(part_), files_);
    return {};
  }

  Status check(std::int64_t size) {
    if (origin_.total > 0 && size != origin_.total) {
      return Error{format("el archivo descargado no tiene el tamaño publicado (%d bytes en vez de %d); se borra y "
                          "se descargará de nuevo",
                          size, origin_.total)};
    }
    if (!origin_.sha256.empty()) {
      auto actual = hash_ ? hash_->finalHex() : sha256File(part_);
      if (actual.failed()) return wrap("no se pudo comprobar el archivo descargado", actual.error());
      if (actual.value() != origin_.sha256) {
        return Error{
            "el archivo descargado no coincide con el publicado (SHA-256 distinto); se borra y se descargará de "
            "nuevo"};
      }
    }
    return check_ ? check_(part_) : Status{};
  }

  void discard() {
    forgetOrigin(originPath(part_), files_);
    (void)files_.remove(part_);
  }

  engine& e_;
  platform::Files& files_;
  const std::string& url_;
  const std::string& dest_;
  const std::string& label_;
  const std::function<Status(const std::string&)>& check_;
  std::string part_;
  Resume resume_;
  PartOrigin origin_;  // the record of the bytes in the partial file
  std::unique_ptr<platform::Sha256> hash_;  // the digest of those bytes, when one was published
  std::unique_ptr<platform::FileWriter> file_;
  std::optional<counter> count_;
  std::optional<Error> refusal_;
  bool retryRefusal_ = true;
  std::optional<Error> writeError_;
  bool diskFull_ = false;
  bool completeOnServer_ = false;
};

}  // namespace

AttemptOutcome attemptDownload(engine& e, const std::string& url, const std::string& dest, const std::string& label,
                               const DownloadOptions& options) {
  return Attempt(e, url, dest, label, options).run();
}

Status downloadOnce(engine& e, const std::string& url, const std::string& dest, const std::string& label) {
  return attemptDownload(e, url, dest, label).status;
}

}  // namespace ombrix
