// The console's requests: the gate in front of all of them, the page's files, the state (a
// request that waits for news), pictures, and the operator's input.
#include <algorithm>
#include <chrono>

#include "console/assets.h"
#include "console/input.h"
#include "console/model_json.h"
#include "console/server.h"
#include "rt/browser_open.h"
#include "rt/clipboard.h"
#include "rt/mutex.h"
#include "rt/prompt.h"
#include "rt/trace.h"
#include "rt/window.h"

namespace console {

namespace {

void CommonHeaders(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; "
                 "form-action 'none'; base-uri 'none'");
}

void SendJson(httplib::Response& res, const nlohmann::json& j, int status = 200) {
  res.status = status;
  // Texts from mail and logs need not be UTF-8: replace what is not, never fail.
  res.set_content(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

void SendResult(httplib::Response& res, const InputResult& r) {
  if (r.status == 200 && r.input != 0)
    SendJson(res, {{"ok", true}, {"input", r.input}});
  else if (r.status == 200)
    SendJson(res, {{"ok", true}});
  else
    SendJson(res, {{"ok", false}, {"error", r.error}}, r.status);
}

// The session's key: in our header, or (for a picture, which an image element fetches) in the
// "key" parameter.
std::string KeyOf(const httplib::Request& req) {
  std::string key = req.get_header_value("X-Console-Key");
  return key.empty() ? req.get_param_value("key") : key;
}

}  // namespace

void Console::Impl::Route() {
  httplib::Server& s = *server;

  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    CommonHeaders(res);
    res.set_header(Gate::kIdHeader, gate->Id());
    res.set_header(Gate::kFolderHeader, gate->FolderId());
    RequestFacts f;
    f.method = req.method;
    f.path = req.path;
    f.token = req.get_param_value("token");
    f.host = req.get_header_value("Host");
    f.origin = req.get_header_value("Origin");
    f.cookie = req.get_header_value("Cookie");
    f.content_type = req.get_header_value("Content-Type");
    f.console_header = req.get_header_value("X-Console");
    f.fetch_site = req.get_header_value("Sec-Fetch-Site");
    f.key = KeyOf(req);
    EndQuietSessions();
    const Verdict v = gate->Check(f);
    if (v == Verdict::Pass) {
      if (f.path.compare(0, kApiPrefix.size(), kApiPrefix) == 0) gate->Heard(f.cookie, f.key);
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (v == Verdict::ResumeSession) {
      // The page of an earlier run of the program goes on where it was, at a new desk.
      const Gate::Opened o = gate->ResumeSession(
          f.cookie, f.key, [](int desk) { return !rt::DeskOperator(desk).empty(); });
      if (o.desk != 0) {
        rt::NoteDeskAddress(o.desk, req.remote_addr);
        if (o.ended) rt::DeskEnded(o.ended);
        return httplib::Server::HandlerResponse::Unhandled;
      }
    }
    if (v == Verdict::OpenSession) {
      // Into a session (another tab of a browser that has one joins it), and away from the
      // address with the token (history, screen). The page takes its key from the fragment,
      // which the browser never sends on.
      const Gate::Opened o =
          gate->TokenSession(f.cookie, [](int desk) { return !rt::DeskOperator(desk).empty(); });
      if (!o.set_cookie.empty()) res.set_header("Set-Cookie", o.set_cookie);
      rt::NoteDeskAddress(o.desk, req.remote_addr);
      if (o.ended) rt::DeskEnded(o.ended);
      res.set_redirect("/#key=" + o.key, 303);
      return httplib::Server::HandlerResponse::Handled;
    }
    rt::Trace("Console", "Refused " + req.method + " " + req.path + ": " + VerdictText(v));
    res.status = 403;
    const Asset* page = FindAsset("/refused.html");
    if (v == Verdict::NoSession && f.method == "GET" && f.path == "/" && page) {
      // The page reloaded in a tab whose program is stopped (another answers on its port): the
      // refusal waits for the tab's own program and loads the page again once it answers.
      res.set_content(page->data.data(), page->data.size(), std::string(page->type).c_str());
    } else {
      res.set_content(VerdictText(v), "text/plain; charset=utf-8");
    }
    return httplib::Server::HandlerResponse::Handled;
  });

  s.Get(R"(/|/[a-z0-9_-]+\.(html|css|js|svg|png))",
        [](const httplib::Request& req, httplib::Response& res) {
          const Asset* a = FindAsset(req.path);
          if (!a) {
            res.status = 404;
            res.set_content("Not found", "text/plain");
            return;
          }
          res.set_content(a->data.data(), a->data.size(), std::string(a->type).c_str());
        });

  // The program's help: a page for each window, its contents and a page about the program.
  s.Get(R"(/help/[a-z0-9_-]+\.(html|css))",
        [](const httplib::Request& req, httplib::Response& res) {
          const Asset* a = FindHelpPage(std::string_view(req.path).substr(5));
          if (!a) {
            res.status = 404;
            res.set_content("No such help page", "text/plain");
            return;
          }
          res.set_content(a->data.data(), a->data.size(), std::string(a->type).c_str());
        });

  s.Get("/api/state",
        [this](const httplib::Request& req, httplib::Response& res) { ServeState(req, res); });
  s.Get("/api/picture",
        [this](const httplib::Request& req, httplib::Response& res) { ServePicture(req, res); });
  s.Post("/api/input", [this](const httplib::Request& req, httplib::Response& res) {
    SendResult(res, ApplyInput(req.body, DeskOf(req)));
  });
  s.Post("/api/prompt", [this](const httplib::Request& req, httplib::Response& res) {
    SendResult(res, ApplyAnswer(req.body, DeskOf(req)));
  });
  s.Post("/api/tray", [this](const httplib::Request& req, httplib::Response& res) {
    SendResult(res, ApplyTrayClick(req.body, DeskOf(req)));
  });
  // The operator of this console session logs off: the desk locks and shows the login again.
  s.Post("/api/logoff", [this](const httplib::Request& req, httplib::Response& res) {
    if (rt::DeskLogOff(DeskOf(req)))
      SendJson(res, {{"ok", true}});
    else
      SendJson(res, {{"ok", false}, {"error", "Nobody is logged in here."}}, 409);
  });
  // The addresses a window asked to open for this desk's operator, for the page to open in new
  // tabs; taken once. A locked desk gets none.
  s.Post("/api/opens", [this](const httplib::Request& req, httplib::Response& res) {
    const int desk = DeskOf(req);
    nlohmann::json urls = nlohmann::json::array();
    if (rt::DeskOpen(desk))
      for (std::string& u : rt::TakeBrowserOpens(desk)) urls.push_back(std::move(u));
    SendJson(res, {{"ok", true}, {"urls", urls}});
  });
  // The clipboard's text for the page to write to the browser's clipboard; taken once.
  s.Post("/api/clipboard", [this](const httplib::Request& req, httplib::Response& res) {
    if (!rt::DeskOpen(DeskOf(req)))
      SendJson(res, {{"ok", false}, {"error", "The desk is locked."}}, 409);
    else if (auto text = rt::TakeClipboard(DeskOf(req)))
      SendJson(res, {{"ok", true}, {"text", *text}});
    else
      SendJson(res, {{"ok", false}, {"error", "There is nothing to copy."}}, 409);
  });

  s.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown";
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        rt::Trace("Console", "Failed " + req.method + " " + req.path + ": " + what);
        res.status = 500;
        res.set_content("Internal error", "text/plain");
      });
}

void Console::Impl::EndQuietSessions() {
  for (int desk : gate->EndQuiet(options.quiet_ms)) {
    rt::Trace("Console", "Ended " + rt::DeskName(desk) + ": its page asked nothing for " +
                             std::to_string(options.quiet_ms / 1000) + " seconds");
    rt::DeskEnded(desk);
  }
}

int Console::Impl::DeskOf(const httplib::Request& req) const {
  return gate->DeskOf(req.get_header_value("Cookie"), KeyOf(req));
}

void Console::Impl::ServeState(const httplib::Request& req, httplib::Response& res) {
  int64_t since = -1;
  if (req.has_param("since")) {
    const std::string s = req.get_param_value("since");
    char* end = nullptr;
    since = std::strtoll(s.c_str(), &end, 10);
    if (s.empty() || *end != 0) {
      SendJson(res, {{"ok", false}, {"error", "\"since\" must be a number."}}, 400);
      return;
    }
  }
  const int desk = DeskOf(req);
  // The version is read before the snapshot: a change in between makes the next request
  // answer at once, so no change is missed.
  int64_t version = rt::UiVersion();
  bool busy = false;
  if (version == since && !stopping) {
    if (waiting_polls.fetch_add(1) < kMaxWaitingPolls) {
      // A desk that locks by itself meanwhile is told at once; an open page asks again well
      // within the time after which a quiet session ends.
      int64_t wait_ms = std::min(options.poll_ms, options.quiet_ms / 3);
      if (const int64_t lock = rt::DeskLocksInMs(desk); lock >= 0)
        wait_ms = std::min(wait_ms, lock + 20);
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
      while (version == since && !stopping) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) break;
        version = rt::WaitUiChange(since, left);
      }
    } else {
      busy = true;
    }
    waiting_polls.fetch_sub(1);
  }
  // The page is there: it asked and is answered now.
  gate->Heard(req.get_header_value("Cookie"), KeyOf(req));
  EndQuietSessions();
  // A locked desk shows only what its operator needs to log in; each desk its own login.
  rt::DeskPolled(desk);
  std::vector<rt::WindowInfo> windows = rt::SnapshotWindows();
  std::vector<rt::PendingPrompt> prompts = rt::PendingPrompts();
  rt::TrayIcon tray = rt::TrayState();
  const bool open = rt::DeskOpen(desk);
  std::erase_if(windows,
                [desk](const rt::WindowInfo& w) { return !rt::DeskSees(desk, w.desk, w.thread); });
  std::erase_if(prompts, [desk](const rt::PendingPrompt& p) {
    return !rt::DeskSees(desk, p.desk, p.thread);
  });
  if (!open) tray = rt::TrayIcon{};
  nlohmann::json j = StateJson(version, windows, prompts, tray, rt::ClipboardSerial(desk));
  j["operator"] = open ? rt::DeskOperator(desk) : "";
  if (open && !j["operator"].get<std::string>().empty()) j["signed_in"] = rt::DeskSignedIn(desk);
  j["opens"] = rt::BrowserOpenSerial();
  if (busy) j["busy"] = true;
  SendJson(res, j);
}

void Console::Impl::ServePicture(const httplib::Request& req, httplib::Response& res) {
  const std::string name = req.get_param_value("name");
  if (name.empty() || name.size() > 255) {
    res.status = 400;
    res.set_content("Bad picture name", "text/plain");
    return;
  }
  PictureSource source;
  {
    rt::MutexGuard g(pictures_mu);
    source = pictures;
  }
  if (source) {
    if (auto p = source(name)) {
      res.set_content(p->data, p->type.c_str());
      return;
    }
  }
  res.set_content(PlaceholderImage(name), "image/svg+xml");
}

}  // namespace console
