#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/strings.hpp"
#include "updater/updater.hpp"

namespace tarnwick::updater {

namespace {

// Reads the manifest straight into its records as the parser goes, without a
// document tree: a manifest of 100,000 files is read in a fraction of a second.
// Keys match fields without regard to letter case; unknown keys are skipped;
// null leaves a field as it is; a value of another kind fails the reading.
class ManifestReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ManifestReader(Manifest& m) : m_(m) {}
  const std::string& error() const { return error_; }

  bool null() override { return scalar(Kind::Null, nullptr); }
  bool boolean(bool) override { return scalar(Kind::Bool, nullptr); }
  bool number_integer(number_integer_t v) override {
    Value x{v};
    return scalar(Kind::Int, &x);
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return scalar(Kind::Big, nullptr);
    Value x{static_cast<std::int64_t>(v)};
    return scalar(Kind::Int, &x);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Float, nullptr); }
  bool string(string_t& s) override {
    Value x{0, &s};
    return scalar(Kind::String, &x);
  }
  bool binary(binary_t&) override { return scalar(Kind::Bool, nullptr); }

  bool start_object(std::size_t) override {
    if (skip_ > 0) return ++skip_, true;
    switch (at_) {
      case At::Top:
        at_ = At::Manifest;
        return true;
      case At::FilesItem:
        m_.Files.emplace_back();
        at_ = At::Entry;
        return true;
      case At::Field:
        if (field_ == Field::Unknown) return ++skip_, true;
        return mismatch("object");
      default:
        return mismatch("object");
    }
  }
  bool end_object() override {
    if (skip_ > 0) return endSkip();
    if (at_ == At::Manifest) {
      at_ = At::Done;
    } else if (at_ == At::Entry) {
      at_ = At::FilesItem;
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_ > 0) return ++skip_, true;
    if (at_ == At::Field && field_ == Field::Unknown) return ++skip_, true;
    if (at_ == At::Field && field_ == Field::Files) {
      m_.Files.clear();
      at_ = At::FilesItem;
      return true;
    }
    return mismatch("array");
  }
  bool end_array() override {
    if (skip_ > 0) return endSkip();
    at_ = At::Manifest;
    return true;
  }
  bool key(string_t& k) override {
    if (skip_ > 0) return true;
    field_ = at_ == At::Manifest ? manifestField(k) : entryField(k);
    inEntry_ = at_ == At::Entry;
    at_ = At::Field;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) override {
    error_ = ex.what();
    return false;
  }

 private:
  enum class At { Top, Manifest, Field, FilesItem, Entry, Done };
  enum class Field { Unknown, App, Version, BaseURL, Files, Path, Size, SHA256, URL };
  enum class Kind { Null, Bool, Int, Big, Float, String };
  struct Value {
    std::int64_t i = 0;
    std::string* s = nullptr;
  };

  static Field manifestField(const std::string& k) {
    if (text::equalsIgnoreCaseAscii(k, "app")) return Field::App;
    if (text::equalsIgnoreCaseAscii(k, "version")) return Field::Version;
    if (text::equalsIgnoreCaseAscii(k, "base_url")) return Field::BaseURL;
    if (text::equalsIgnoreCaseAscii(k, "files")) return Field::Files;
    return Field::Unknown;
  }
  static Field entryField(const std::string& k) {
    if (text::equalsIgnoreCaseAscii(k, "path")) return Field::Path;
    if (text::equalsIgnoreCaseAscii(k, "size")) return Field::Size;
    if (text::equalsIgnoreCaseAscii(k, "sha256")) return Field::SHA256;
    if (text::equalsIgnoreCaseAscii(k, "url")) return Field::URL;
    return Field::Unknown;
  }
  static const char* kindName(Kind k) {
    switch (k) {
      case Kind::Null: return "null";
      case Kind::Bool: return "bool";
      case Kind::Int:
      case Kind::Big:
      case Kind::Float: return "number";
      case Kind::String: return "string";
    }
    return "value";
  }

  bool endSkip() {
    --skip_;
    if (skip_ == 0) at_ = inEntry_ ? At::Entry : At::Manifest;
    return true;
  }

  bool mismatch(const char* what) {
    const char* type = "Manifest";
    if (at_ == At::FilesItem || inEntry_) type = "FileEntry";
    if (at_ == At::Field && field_ == Field::Files) type = "[]FileEntry";
    if (at_ == At::Field && (field_ == Field::Size)) type = "int64";
    else if (at_ == At::Field && field_ != Field::Files) type = "string";
    error_ = fmt::format("json: cannot unmarshal {} into Go value of type {}", what, type);
    return false;
  }

  bool scalar(Kind kind, Value* v) {
    if (skip_ > 0) return true;
    switch (at_) {
      case At::Top:
        if (kind == Kind::Null) {
          at_ = At::Done;
          return true;
        }
        return mismatch(kindName(kind));
      case At::FilesItem:
        if (kind == Kind::Null) {
          m_.Files.emplace_back();
          return true;
        }
        return mismatch(kindName(kind));
      case At::Field:
        break;
      default:
        return mismatch(kindName(kind));
    }
    at_ = inEntry_ ? At::Entry : At::Manifest;
    if (field_ == Field::Unknown || kind == Kind::Null) {
      if (field_ == Field::Files && kind == Kind::Null) m_.Files.clear();
      return true;
    }
    if (field_ == Field::Size) {
      if (kind != Kind::Int) {
        at_ = At::Field;
        return mismatch(kindName(kind));
      }
      m_.Files.back().Size = v->i;
      return true;
    }
    if (kind != Kind::String || field_ == Field::Files) {
      at_ = At::Field;
      return mismatch(kindName(kind));
    }
    std::string& s = *v->s;
    switch (field_) {
      case Field::App: m_.App = std::move(s); break;
      case Field::Version: m_.Version = std::move(s); break;
      case Field::BaseURL: m_.BaseURL = std::move(s); break;
      case Field::Path: m_.Files.back().Path = std::move(s); break;
      case Field::SHA256: m_.Files.back().SHA256 = std::move(s); break;
      case Field::URL: m_.Files.back().URL = std::move(s); break;
      default: break;
    }
    return true;
  }

  Manifest& m_;
  At at_ = At::Top;
  Field field_ = Field::Unknown;
  bool inEntry_ = false;
  int skip_ = 0;
  std::string error_;
};

}  // namespace

Result<Manifest> readManifest(std::string_view body) {
  Manifest m;
  ManifestReader reader(m);
  // Not strict: only the first value is read; whatever follows it is not looked at.
  bool ok = nlohmann::json::sax_parse(body.begin(), body.end(), &reader, nlohmann::json::input_format_t::json, false);
  if (!ok) return fail(reader.error().empty() ? std::string("unexpected end of JSON input") : reader.error());
  return m;
}

}  // namespace tarnwick::updater
