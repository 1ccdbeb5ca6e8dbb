/*
 * Serves the service's fixed pages (privacy, terms, district terms, contact, download) from one
 * table. A request path is matched against that table. SitePages then either sends the operator's
 * own HTML file, found by resolve inside its folder, or builds a plain page from the table with
 * the operator's name and contact escaped into it. Both branches get the same security and caching
 * headers, including the content security policy given at construction. default_site_page is the
 * same builder reached by page name.
 */
#include "web/site_pages.hpp"

#include <array>
#include <utility>

#include "common/text.hpp"
#include "web/static_site.hpp"

namespace velmora::web {
namespace {

struct Page {
    std::string_view name;  // URL path without "/", file name without ".html"
    std::string_view title;
    std::string_view body;  // {operator} and {contact} are filled in
};

// The name serves as both the URL and the file name, so a row added here is served at "/name" and
// "/name.html" and is read from "name.html" in the operator's folder.
constexpr std::array<Page, 5> kPages{{
    {"privacy", "Privacy",
     "<p>This Velmora server is run by {operator}. Accounts, student records, messages and "
     "files kept in Velmora are stored on this server and used only to provide the service to "
     "the schools and families who use it. Velmora shows no advertising and sells no "
     "information.</p><p>Everyone can download a copy of their data or delete their account "
     "under <em>More</em> in the application. For questions about how long records are kept "
     "and who may see them, contact {contact}.</p>"},
    {"terms", "Terms of use",
     "<p>This Velmora server is run by {operator}, who decides who may use it and for what. "
     "Use it for the work of your school or district and for your own child's education "
     "only.</p><p>Questions: {contact}.</p>"},
    {"district-terms", "Terms for schools and districts",
     "<p>This Velmora server is run by {operator}. The terms under which a school or district "
     "keeps its records here are agreed with them directly.</p><p>Questions: {contact}.</p>"},
    {"contact", "Contact",
     "<p>This Velmora server is run by {operator}.</p><p>Contact: {contact}.</p>"},
    {"download", "Get Velmora",
     "<p>Velmora runs in your web browser: open this server's address and sign in. Ask "
     "{operator} for the desktop application.</p><p>Questions: {contact}.</p>"},
}};

// An e-mail address becomes a mailto link, a web address a link; anything else is text.
std::string contact_html(std::string_view contact) {
    // This fixed phrase is returned unescaped because it holds no operator input; an empty contact
    // never becomes an empty link.
    if (contact.empty()) return "the school or district that gave you access";
    const std::string shown = text::html_escape(contact);
    if (contact.starts_with("https://") || contact.starts_with("http://"))
        return "<a href=\"" + shown + "\">" + shown + "</a>";
    if (contact.find('@') != std::string_view::npos && contact.find(' ') == std::string_view::npos)
        return "<a href=\"mailto:" + shown + "\">" + shown + "</a>";
    return shown;
}

std::string fill(std::string_view body, const Operator& op) {
    std::string out(body);
    auto replace_all = [&out](std::string_view from, const std::string& to) {
        // Each search starts again after the inserted text, so a replacement that itself contains
        // the placeholder is not expanded again and the loop ends.
        for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
            out.replace(at, from.size(), to);
    };
    replace_all("{operator}", text::html_escape(op.name));
    replace_all("{contact}", contact_html(op.contact));
    return out;
}

// Accepts "/privacy" and "/privacy.html". Paths without a leading slash, and forms such as
// "/privacy/", match nothing and give null.
const Page* find_page(std::string_view path) {
    if (!path.starts_with('/')) return nullptr;
    path.remove_prefix(1);
    if (path.ends_with(".html")) path.remove_suffix(5);
    for (const auto& page : kPages)
        if (page.name == path) return &page;
    return nullptr;
}

}  // namespace

std::string default_site_page(std::string_view name, const Operator& op) {
    const Page* page = find_page("/" + std::string(name));
    // A name that is not in the table gives an empty string, not a page.
    if (!page) return {};
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" +
           std::string(page->title) +
           " · Velmora</title></head>"
           "<body style=\"font-family: system-ui, sans-serif; max-width: 40rem; margin: 3rem auto; "
           "padding: 0 1rem; line-height: 1.5; color: #1c2b2a; background: #fbfaf7\">"
           "<main><h1>" +
           std::string(page->title) + "</h1>" + fill(page->body, op) +
           "<p><a href=\"/\">Open Velmora</a></p></main></body></html>\n";
}

SitePages::SitePages(std::filesystem::path dir, Operator op, std::string policy)
    : dir_(std::move(dir)), operator_(std::move(op)), policy_(std::move(policy)) {}

// Null means the path is none of the table's pages; the caller decides what to send instead.
std::optional<http::Response> SitePages::serve(std::string_view path) const {
    const Page* page = find_page(path);
    if (!page) return std::nullopt;
    http::Response r;
    std::optional<std::filesystem::path> own;
    // The operator's file is found from the page's name, not from the requested path, so
    // "/privacy" and "/privacy.html" read the same file. A missing or out-of-folder file gives
    // null, and the built page is used.
    if (!dir_.empty()) own = resolve(dir_, "/" + std::string(page->name) + ".html");
    if (own)
        r.file = *own;
    else
        r.body = default_site_page(page->name, operator_);
    r.set_header("Content-Type", "text/html; charset=utf-8");
    r.set_header("X-Content-Type-Options", "nosniff");
    r.set_header("X-Frame-Options", "DENY");
    r.set_header("Cache-Control", "no-cache");
    // The same policy goes on the operator's file and on the built page.
    r.set_header("Content-Security-Policy", policy_);
    return r;
}

}  // namespace velmora::web
