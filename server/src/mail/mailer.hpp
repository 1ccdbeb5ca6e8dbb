#pragma once
// Delivery of outgoing e-mail. The default writes each message as an .eml file into an outbox
// directory (for development, demos and tests); SMTP through libcurl when a host is configured.
#include <filesystem>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "mail/message.hpp"

namespace velmora::mail {

class Mailer {
  public:
    virtual ~Mailer() = default;
    // An error means the message was not handed over; the caller decides what to undo.
    virtual Result<void> send(const Message& message) = 0;
};

struct SmtpSettings {
    std::string host;           // empty = not configured
    bool implicit_tls = false;  // smtps:// (port 465) instead of STARTTLS
    int port = 587;
    std::string user;
    std::string password;
    bool starttls = true;  // required, not opportunistic, when true
    long timeout_seconds = 20;
};

struct MailSettings {
    std::string from = "Velmora <no-reply@localhost>";
    std::filesystem::path outbox_dir;
    SmtpSettings smtp;
};

class OutboxMailer final : public Mailer {
  public:
    explicit OutboxMailer(std::filesystem::path dir, std::string from_domain = "localhost");
    Result<void> send(const Message& message) override;
    const std::filesystem::path& dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
    std::string domain_;
};

class SmtpMailer final : public Mailer {
  public:
    explicit SmtpMailer(SmtpSettings settings, std::string from_domain = "localhost");
    Result<void> send(const Message& message) override;

  private:
    SmtpSettings settings_;
    std::string domain_;
};

// SMTP when a host is set, else the outbox.
std::unique_ptr<Mailer> make_mailer(const MailSettings& settings);

std::string new_message_id(const std::string& domain);

}  // namespace velmora::mail
