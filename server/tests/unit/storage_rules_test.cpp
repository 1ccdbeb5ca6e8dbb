// Pure storage rules: object names, content types, signed-link tokens, served headers,
// the upload form.
#include <gtest/gtest.h>

#include <string>

#include "common/base64url.hpp"
#include "storage/content_type.hpp"
#include "storage/multipart.hpp"
#include "storage/object_headers.hpp"
#include "storage/object_name.hpp"
#include "storage/signed_url.hpp"

namespace velmora::storage {
namespace {

using namespace std::string_literals;

TEST(StorageObjectName, AcceptsOrdinaryNamesAndRefusesEscapes) {
    struct Case {
        std::string name;
        bool ok;
    };
    const Case cases[] = {
        {"u1/l2/cover-1700000000000.png", true},
        {"org/class/5f0c.jpg", true},
        {"docs/a b/\xC3\xBC.pdf", true},  // decoded space and u-umlaut
        {"100%25 done.pdf", true},        // literal escape text that decodes harmlessly
        {"..data/file..name", true},      // dots inside a segment are fine
        {"", false},
        {"../secret", false},
        {"a/../../etc/passwd", false},
        {"a/./b", false},
        {"/etc/passwd", false},
        {"C:/windows", false},
        {"a\\..\\b", false},
        {"a//b", false},
        {"a/b/", false},
        {"a\0b"s, false},
        {"a\nb", false},
        {"%2e%2e/secret", false},  // encoded twice by the sender
        {"a/%2E%2E/b", false},
        {"%252e%252e/x", false},  // encoded three times
        {"a%2fb/%2f..", false},
        {"x/\xC0\xAE\xC0\xAE/y", false},  // overlong UTF-8 dots
        {"bad\xFFutf8", false},
        {std::string(1025, 'a'), false},
    };
    // validate_object_name is checked only for accept or refuse; the table shows plain, encoded,
    // overlong and oversized forms.
    for (const auto& c : cases) {
        auto r = validate_object_name(c.name);
        EXPECT_EQ(r.ok(), c.ok) << "name: " << c.name;
    }
    // Unlike object names, a prefix may be empty or end in a slash. It still cannot step upward.
    EXPECT_TRUE(validate_prefix("u1/").ok());
    EXPECT_TRUE(validate_prefix("").ok());
    EXPECT_FALSE(validate_prefix("../").ok());
}

// From these cases, an accepted id uses lowercase letters, digits, hyphens and underscores and
// does not start with a hyphen. Capitals, dots, slashes, spaces and the empty string are refused.
TEST(StorageObjectName, BucketIdsAreSlugs) {
    EXPECT_TRUE(is_valid_bucket_id("post-media"));
    EXPECT_TRUE(is_valid_bucket_id("marketplace_files2"));
    for (const char* bad : {"", "Post", "../x", "a/b", "-x", "a b", "a.b"})
        EXPECT_FALSE(is_valid_bucket_id(bad)) << bad;
}

// Each constant is only the leading bytes of its format, enough for content detection.
const std::string kJpeg = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00"s;
const std::string kPng = "\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR"s;
const std::string kPdf = "%PDF-1.7\n"s;
const std::string kZip = "PK\x03\x04\x14\x00"s;
const std::string kHtml = "<!doctype html><script>alert(1)</script>"s;
const std::string kWebp = "RIFF\x10\x00\x00\x00WEBPVP8 "s;

// decide_content_type(declared, head, allowed) stores a type taken from the content. The declared
// type must itself be allowed, and it is matched without regard to case or parameters. When the
// declared type differs from the detected one, the detected type is stored, so declared png with
// JPEG bytes becomes image/jpeg. The docx case keeps the declared type over zip bytes.
// Octet-stream is accepted only when the bytes are recognised, and HTML bytes are refused under
// any declared type.
TEST(StorageContentType, StoredTypeComesFromTheContent) {
    const std::vector<std::string> covers{"image/png", "image/jpeg", "image/webp"};
    const std::vector<std::string> files{
        "application/pdf",
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "image/png",
        "application/zip", "application/octet-stream"};
    const std::vector<std::string> jpeg_only{"image/jpeg"};
    struct Case {
        const char* what;
        std::string declared, head;
        const std::vector<std::string>* allowed;
        const char* stored;  // nullptr = refused
    };
    const Case cases[] = {
        {"jpeg as jpeg", "image/jpeg", kJpeg, &jpeg_only, "image/jpeg"},
        {"declared type with parameters", "Image/JPEG; q=1", kJpeg, &jpeg_only, "image/jpeg"},
        {"html declared as jpeg", "image/jpeg", kHtml, &jpeg_only, nullptr},
        {"png into a jpeg-only bucket", "image/jpeg", kPng, &jpeg_only, nullptr},
        {"declared type not allowed", "text/html", kJpeg, &jpeg_only, nullptr},
        {"cover picked without a type is sent as png", "image/png", kJpeg, &covers, "image/jpeg"},
        {"webp cover", "image/webp", kWebp, &covers, "image/webp"},
        {"octet-stream pdf", "application/octet-stream", kPdf, &files, "application/pdf"},
        {"docx is a zip", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
         kZip, &files, "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"octet-stream of unknown bytes", "application/octet-stream", "hello", &files, nullptr},
        {"pdf claimed but html inside", "application/pdf", kHtml, &files, nullptr},
    };
    for (const auto& c : cases) {
        auto r = decide_content_type(c.declared, c.head, *c.allowed);
        if (c.stored) {
            ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message;
            EXPECT_EQ(*r, c.stored) << c.what;
        } else {
            EXPECT_FALSE(r.ok()) << c.what;
        }
    }
    // A bucket without a list takes anything, but never stores a type the content contradicts.
    EXPECT_EQ(*decide_content_type("image/png", kPdf, std::nullopt), "application/pdf");
    // An empty declared type with unrecognised bytes and no list falls back to
    // application/octet-stream.
    EXPECT_EQ(*decide_content_type("", "plain", std::nullopt), "application/octet-stream");
}

TEST(StorageSignedUrl, TokenIsBoundToBucketNameAndExpiry) {
    UrlSigner signer("server-secret-0123456789abcdef");
    std::string token = signer.sign("post-media", "o/c/a.jpg", 2000);
    // An expiry of 2000 checked at time 1999 passes, and at 2000 it fails, so a token is valid
    // only strictly before its expiry.
    EXPECT_TRUE(signer.verify(token, "post-media", "o/c/a.jpg", 1999).ok());

    EXPECT_FALSE(signer.verify(token, "post-media", "o/c/a.jpg", 2000).ok())
        << "expired at its expiry";
    EXPECT_FALSE(signer.verify(token, "post-media", "o/c/b.jpg", 1000).ok()) << "other path";
    EXPECT_FALSE(signer.verify(token, "marketplace-files", "o/c/a.jpg", 1000).ok())
        << "other bucket";
    EXPECT_FALSE(UrlSigner("another-secret").verify(token, "post-media", "o/c/a.jpg", 1000).ok());

    // Re-signing a longer expiry into the payload without the secret breaks the MAC.
    auto dot = token.find('.');
    // The forged payload is glued to the genuine token's signature part, so only the payload
    // differs from what was signed.
    std::string forged_payload =
        base64url::encode(R"({"b":"post-media","p":"o/c/a.jpg","e":9999999999})");
    EXPECT_FALSE(
        signer.verify(forged_payload + token.substr(dot), "post-media", "o/c/a.jpg", 1000).ok());
    // Empty, dot-only, single-part and non-base64url tokens are all refused.
    for (const char* junk : {"", ".", "abc", "abc.def", "!!!.???"})
        EXPECT_FALSE(signer.verify(junk, "post-media", "o/c/a.jpg", 1000).ok()) << junk;
}

std::string header(const HeaderList& h, const std::string& name) {
    // Exact, case-sensitive lookup that returns an empty string when the header is absent.
    for (const auto& [k, v] : h)
        if (k == name) return v;
    return {};
}

// Every response carries nosniff and a Content-Security-Policy containing sandbox. Only JPEG and
// PNG without force_download get an inline disposition; SVG, PDF and HTML are always attachments.
TEST(StorageObjectHeaders, OnlyRasterImagesAreShownInline) {
    struct Case {
        const char* type;
        bool download;
        const char* disposition_kind;
    };
    const Case cases[] = {
        {"image/jpeg", false, "inline"},          {"image/png", false, "inline"},
        {"image/jpeg", true, "attachment"},       {"image/svg+xml", false, "attachment"},
        {"application/pdf", false, "attachment"}, {"text/html", false, "attachment"},
    };
    for (const auto& c : cases) {
        ServeOptions o;
        o.content_type = c.type;
        o.object_name = "u/x/file.bin";
        o.force_download = c.download;
        auto h = object_response_headers(o);
        EXPECT_EQ(header(h, "X-Content-Type-Options"), "nosniff");
        EXPECT_NE(header(h, "Content-Security-Policy").find("sandbox"), std::string::npos);
        // rfind with start position 0 checks that the value begins with the expected kind.
        EXPECT_EQ(header(h, "Content-Disposition").rfind(c.disposition_kind, 0), 0u) << c.type;
    }
    // A hostile name cannot break out of the header value.
    std::string d = content_disposition("attachment", "a\"; x=\r\n\xC3\xBC.pdf");
    EXPECT_EQ(d.find('\r'), std::string::npos);
    EXPECT_EQ(
        d,
        "attachment; filename=\"a__ x=____.pdf\"; filename*=UTF-8''a%22%3B%20x%3D%0D%0A%C3%BC.pdf");
}

TEST(StorageMultipart, ReadsTheClientsUploadForm) {
    // The boundary parameter is "----b", so each delimiter line is "------b" and the last is
    // "------b--". The file part has an empty field name and filename "blob".
    std::string body =
        "------b\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n3600\r\n"
        "------b\r\nContent-Disposition: form-data; name=\"metadata\"\r\n\r\n{\"a\":1}\r\n"
        "------b\r\nContent-Disposition: form-data; name=\"\"; filename=\"blob\"\r\nContent-Type: "
        "image/jpeg\r\n\r\n" +
        kJpeg + "\r\n--more\r\n------b--\r\n";
    auto boundary = multipart_boundary("multipart/form-data; boundary=----b");
    ASSERT_TRUE(boundary.ok());
    auto form = parse_upload_form(body, *boundary);
    ASSERT_TRUE(form.ok()) << form.error().message;
    // "--more" inside the file does not match the delimiter, so it stays in the content. Only the
    // CRLF before the next delimiter is stripped.
    EXPECT_EQ(form->file, kJpeg + "\r\n--more");
    EXPECT_EQ(form->file_content_type, "image/jpeg");
    EXPECT_EQ(form->cache_control, "3600");
    EXPECT_EQ(form->metadata_json, "{\"a\":1}");

    // A content type without a boundary parameter gives an error.
    EXPECT_FALSE(multipart_boundary("application/json").ok());
    // A form with no file part is refused, and so is a file part whose closing delimiter never
    // arrives.
    EXPECT_FALSE(
        parse_upload_form(
            "------b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n------b--", "----b")
            .ok())
        << "a form without a file";
    EXPECT_FALSE(
        parse_upload_form(
            "------b\r\nContent-Disposition: form-data; name=\"\"; filename=\"f\"\r\n\r\nabc",
            "----b")
            .ok())
        << "a truncated body";
}

}  // namespace
}  // namespace velmora::storage
