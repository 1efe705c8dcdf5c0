/*
 * Routes for the client page: a send streams its multipart body through SendReader into a SendForm
 * and stores the share, a receive looks up a code and streams the share as JSON, and a nearby
 * search reads a small JSON body and lists codes within 40 metres. A route that takes a body
 * returns a BodyReader inside Handled; the server feeds it bytes with on_data and then calls
 * finish once. handle_send only tests the guessing limiter before the upload, while
 * SendReader::finish counts the attempt in advance and keeps the count only when the code is
 * taken. The manifest and the bundled QR script are plain whole answers.
 */
#include "api_routes.h"

#include <cmath>
#include <memory>
#include <string>
#include <system_error>

#include "clock_text.h"
#include "geo.h"
#include "json_answer.h"
#include "lookup.h"
#include "multipart.h"
#include "nearby_body.h"
#include "qr_script.h"
#include "send_form.h"
#include "share_code.h"
#include "share_json_stream.h"
#include "web_pages.h"

namespace lumvane {
namespace {

// Search radius in metres handed to Store::nearby.
constexpr double kNearbyRadiusMetres = 40.0;
constexpr std::size_t kMaxNearbyDevices = 100;
// A longer nearby body is not read; NearbyReader::finish then answers 413.
constexpr std::size_t kMaxNearbyBody = 4096;
// Multipart framing around the texts and files of a send.
constexpr std::uint64_t kFormOverhead = 1 << 20;
// Shared by both 507 paths: a full disk while the upload is being written, and a store that
// reports storage_full.
constexpr const char* kStorageFullMessage = "the service's storage is full; try again when older shares have expired";

// The wait goes out twice, in the message and in Retry-After, both in whole seconds as the limiter
// gives it.
Response refuse_rate_limited(std::int64_t retry_after) {
  Response response =
      error_response(429, "too many failed lookups from this address; retry in " + std::to_string(retry_after) + " s");
  response.set_header("Retry-After", std::to_string(retry_after));
  return response;
}

// Names max_upload, though limit() accepts kFormOverhead more, so a body just past the named size
// can still be taken.
Response upload_too_large(const Options& options) {
  return error_response(413, "upload larger than " + std::to_string(options.max_upload) + " bytes");
}

// Streams a send's body through the multipart reader into the form, then stores it.
class SendReader : public BodyReader {
 public:
  // form_ is declared before parser_, so it already exists when parser_ is given a reference to
  // it; the share records the client's limiter key as its sender.
  SendReader(ServiceContext& context, const Request& request, std::string code, const std::string& boundary)
      : context_(context),
        limiter_key_(request.limiter_key),
        form_(context.options, context.incoming_dir, std::move(code)),
        parser_(boundary, form_) {
    form_.share().sender = limiter_key_;
  }

  // With max_upload at 10 MiB, for example, 11 MiB of body is accepted before the read ends as
  // too_large.
  std::uint64_t limit() const override { return context_.options.max_upload + kFormOverhead; }

  // Storage errors during parsing become a failed form: no space on the device gives 507, any
  // other error 500, and form_.fail's result is returned as the flag for continuing.
  bool on_data(std::string_view bytes) override {
    try {
      return parser_.feed(bytes);
    } catch (const std::system_error& error) {
      if (error.code() == std::errc::no_space_on_device) return form_.fail(507, kStorageFullMessage);
      return form_.fail(500, std::string("cannot keep the upload: ") + error.what());
    } catch (const std::exception& error) {
      return form_.fail(500, std::string("cannot keep the upload: ") + error.what());
    }
  }

  // An earlier failure keeps its own status over too_large; an unfinished parse becomes 400;
  // form_.finish decides the final status before anything touches the limiter.
  Response finish(BodyEnd end) override {
    if (end == BodyEnd::too_large && !form_.failed()) return upload_too_large(context_.options);
    if (!form_.failed() && !parser_.complete()) form_.fail(400, "malformed multipart form or incomplete body");
    if (!form_.finish()) return error_response(form_.status(), form_.message());

    std::int64_t now = now_millis();
    std::int64_t expires_at = now + context_.options.ttl.count();
    // A taken code tells a guesser the code is live: it counts as a failed
    // lookup, taken in advance so that parallel sends cannot pass the limit.
    if (auto wait = context_.limiter.acquire(limiter_key_, now)) return refuse_rate_limited(*wait);
    Store::PutResult result = Store::PutResult::stored;
    try {
      result = context_.store.put(form_.share(), now, expires_at);
    } catch (...) {
      // Nothing was stored, so nothing was guessed.
      try {
        context_.limiter.release(limiter_key_, now);
      } catch (const std::exception&) {
        // The count stays until its window ends: harmless.
      }
      throw;
    }
    // Only code_taken keeps the count taken above; stored, storage_full and too_many_positioned
    // all give it back.
    if (result != Store::PutResult::code_taken) context_.limiter.release(limiter_key_, now);
    switch (result) {
      case Store::PutResult::stored: break;
      case Store::PutResult::code_taken:
        return error_response(409, "this code is in use by a live share; choose another code");
      case Store::PutResult::storage_full: return error_response(507, kStorageFullMessage);
      case Store::PutResult::too_many_positioned:
        return error_response(429, "too many live shares with a position from this address");
    }
    // Each stored file is answered with its name and byte size; expires_at is written in the
    // server's local time.
    nlohmann::json files = nlohmann::json::array();
    for (const auto& file : form_.share().files) {
      files.push_back({{"filename", file.filename}, {"size", file.content->size()}});
    }
    return json_response(200, {{"status", "ok"},
                               {"code", form_.share().code},
                               {"expires_at", iso8601_local(expires_at)},
                               {"files", files}});
  }

 private:
  ServiceContext& context_;
  std::string limiter_key_;
  SendForm form_;
  MultipartParser parser_;
};

// A body that fails parsing gets 400; otherwise the answer is
// {"count":n,"devices":[{"code":...,"distance":...}]} with at most kMaxNearbyDevices entries.
Response answer_nearby(ServiceContext& context, const std::string& body) {
  auto centre = parse_nearby_body(body);
  if (!centre) {
    return error_response(400, "body must be a JSON object with numbers latitude and longitude within -90..90 and "
                               "-180..180");
  }
  auto found = context.store.nearby(*centre, kNearbyRadiusMetres, now_millis(), kMaxNearbyDevices);
  // Written directly rather than through a JSON tree: this is the busiest
  // answer after a receive.
  Response response;
  response.content_type = "application/json";
  std::string& out = response.body;
  // Only a size guess: three devices reserve 40 + 3 × 48 = 184 bytes, and longer codes simply grow
  // the string.
  out.reserve(40 + 48 * found.size());
  out += "{\"count\":" + std::to_string(found.size()) + ",\"devices\":[";
  for (const auto& share : found) {
    // Compared by address, so every entry but the first gets a leading comma even when two shares
    // are equal.
    if (&share != &found.front()) out += ',';
    // Whole metres: finer distances would let a few searches from chosen
    // points locate a sender.
    out +=
        "{\"code\":" + json_string(share.code) + ",\"distance\":" + std::to_string(std::lround(share.distance)) + "}";
  }
  out += "]}";
  return response;
}

// Reads a small JSON body whole, then answers it.
class NearbyReader : public BodyReader {
 public:
  explicit NearbyReader(ServiceContext& context) : context_(context) {}
  std::uint64_t limit() const override { return kMaxNearbyBody; }
  bool on_data(std::string_view bytes) override {
    // The server stops feeding at limit(), so body_ stays within kMaxNearbyBody.
    body_.append(bytes);
    return true;
  }
  Response finish(BodyEnd end) override {
    // Any end but complete, including stopped, is answered 413.
    if (end != BodyEnd::complete) return error_response(413, "nearby request body too large");
    return answer_nearby(context_, body_);
  }

 private:
  ServiceContext& context_;
  std::string body_;
};

class ShareJsonSource : public BodySource {
 public:
  // The JSON is produced lazily by ShareJsonStream; its length is known up front for
  // Content-Length.
  ShareJsonSource(Store& store, const Share& share) : stream_(store, share, iso8601_local(share.expires_at)) {}
  std::uint64_t length() const { return stream_.length(); }
  // BodySource takes an empty piece as the end, so empty pieces inside the stream are skipped
  // until stream_.done() confirms the end.
  bool next(std::string& piece) override {
    // An answer may need several empty pieces (an empty file) before the next bytes.
    do {
      if (!stream_.next(piece)) return false;
    } while (piece.empty() && !stream_.done());
    return true;
  }

 private:
  ShareJsonStream stream_;
};

// Each lookup outcome maps to its own status; a found share is streamed with its exact length and
// no-store.
Response handle_receive(ServiceContext& context, const Request& request) {
  auto lookup = lookup_share(context, request, {request.param("code")});
  switch (lookup.outcome) {
    case Lookup::Outcome::bad_code: return error_response(400, lookup.error);
    case Lookup::Outcome::limited: return refuse_rate_limited(lookup.retry_after);
    case Lookup::Outcome::not_found:
      return json_response(404, {{"status", "not_found"}, {"message", "no share under this code, or it has expired"}});
    case Lookup::Outcome::found: break;
  }
  auto source = std::make_unique<ShareJsonSource>(context.store, *lookup.share);
  Response response;
  response.content_type = "application/json";
  response.set_header("Cache-Control", "no-store");
  response.stream_length = source->length();
  response.stream = std::move(source);
  return response;
}

}  // namespace

// Wrong mode gives 405 with Allow, a bad code 400, a client at its limit 429, and a body that is
// not multipart 400; otherwise a SendReader reads the body.
Handled handle_send(ServiceContext& context, const Request& request) {
  if (request.param("mode") != "send") {
    Response response = error_response(405, "POST is for mode=send");
    response.set_header("Allow", "GET, OPTIONS");
    return response;
  }
  auto check = normalize_code(request.param("code"));
  if (!check.code) return error_response(400, check.error);
  // A client at its limit is refused before it uploads.
  std::int64_t now = now_millis();
  if (auto wait = context.limiter.acquire(request.limiter_key, now)) return refuse_rate_limited(*wait);
  // The acquire is given back at once, so this only tests the limit; the counted attempt happens
  // in SendReader::finish.
  context.limiter.release(request.limiter_key, now);
  auto boundary = multipart_boundary(request.header("Content-Type"));
  if (!boundary) return error_response(400, "send expects a multipart/form-data body");
  return std::make_unique<SendReader>(context, request, std::move(*check.code), *boundary);
}

// A mode that is present but empty counts as present and is refused with 400, like any unknown
// mode.
Response handle_lumvane_get(ServiceContext& context, const Request& request) {
  std::string mode = request.param("mode");
  if (mode == "get") return handle_receive(context, request);
  if (mode == "send") {
    Response response = error_response(405, "mode=send uses POST");
    response.set_header("Allow", "POST, OPTIONS");
    return response;
  }
  if (request.has_param("mode")) return error_response(400, "mode must be get or send");
  // Without a mode this is the share link of the code "Lumvane".
  return handle_share_link(context, request);
}

// The acquired count is never released here, so each search keeps its count until the limiter's
// window ends.
Handled handle_nearby(ServiceContext& context, const Request& request) {
  // Every search counts: repeated searches from chosen points would
  // otherwise triangulate a sender.
  if (auto wait = context.nearby_limiter.acquire(request.limiter_key, now_millis())) {
    Response response = error_response(429, "too many nearby searches from this address; retry in " +
                                                std::to_string(*wait) + " s");
    response.set_header("Retry-After", std::to_string(*wait));
    return response;
  }
  return std::make_unique<NearbyReader>(context);
}

Response refuse_nearby_get(ServiceContext&, const Request&) {
  Response response = error_response(405, "nearby search uses POST with a JSON body");
  response.set_header("Allow", "POST, OPTIONS");
  return response;
}

// Download and shortcut links fall back to the service's home page, base_url() plus "/", when not
// configured.
Response handle_manifest(ServiceContext& context, const Request&) {
  const Options& options = context.options;
  std::string home = options.base_url() + "/";
  Response response = json_response(200, {{"wver", options.latest_version},
                                          {"wlink", options.download_url.empty() ? home : options.download_url},
                                          {"link", options.shortcut_url.empty() ? home : options.shortcut_url}});
  response.set_header("Cache-Control", "no-cache");
  return response;
}

Response handle_qr_script(ServiceContext&, const Request&) {
  Response response;
  // 31536000 seconds is one year; immutable tells the browser not to revalidate.
  response.set_header("Cache-Control", "public, max-age=31536000, immutable");
  // A public file without secrets: any page may load it with its integrity
  // digest (the allowed origins get their own name back instead).
  response.set_header("Access-Control-Allow-Origin", "*");
  response.content_type = "application/javascript";
  response.body.assign(reinterpret_cast<const char*>(qr_script_bytes), qr_script_size);
  return response;
}

}  // namespace lumvane
