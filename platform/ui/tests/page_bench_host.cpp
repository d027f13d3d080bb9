// The program side of the page benchmark (tests/browser/page_bench.py): a progress window and a
// long record list with its review window, served to a browser page as the program serves its
// own, driven by commands on the standard input:
//   lines N   puts N lines on top of the progress window's text, one at a time, letting the
//             queue run after each as a long run does, then prints "lines-done T"
//   paced N   the same, a line each 100 microseconds at most (a run the page follows for seconds)
//   fill N    fills the list with N records of 16 columns, a row at a time, then "fill-done T"
//   quit
// T is the time of the monotonic clock (seconds, as Python's time.monotonic gives it) when the
// program had done the work. The page's address goes to the standard output first.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "platform/ui/ui.h"
#include "platform/ui/web_host.h"

namespace {

namespace ui = platform::ui;

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void Say(const std::string& line) {
  std::cout << line << std::endl;
}

class Progress : public ui::Form {
 public:
  explicit Progress(ui::Runtime& rt) : Form(rt, "Progress") {
    SetCaption("Progress");
    Move(600, 600, 6400, 4200);
    Messages.SetMultiLine(true);
    Messages.Move(120, 120, 6000, 3400);
  }
  ui::TextBox Messages{this, "Messages"};
};

class Review : public ui::Form {
 public:
  explicit Review(ui::Runtime& rt) : Form(rt, "Review") {
    SetCaption("Review");
    Move(7600, 600, 5000, 2600);
    TransactionID.Move(120, 120, 4000, 300);
    Amount.Move(120, 540, 4000, 300);
    Customer.Move(120, 960, 4000, 300);
    Done.SetCaption("Done");
    Done.Move(120, 1500, 1200, 400);
    Done.OnClick = [this] { Hide(); };
  }
  ui::TextBox TransactionID{this, "TransactionID"};
  ui::TextBox Amount{this, "Amount"};
  ui::TextBox Customer{this, "Customer"};
  ui::CommandButton Done{this, "Done"};
};

class RecordList : public ui::Form {
 public:
  explicit RecordList(ui::Runtime& rt) : Form(rt, "RecordList") {
    SetCaption("Records");
    Move(600, 5200, 12000, 5000);
    Records.Move(120, 120, 11600, 4400);
    Records.OnClick = [this, &rt] {
      const int row = Records.Row();
      if (row < 1) return;
      Review& review = rt.Get<Review>();
      review.TransactionID.SetText(Records.TextMatrix(row, 0));
      review.Amount.SetText(Records.TextMatrix(row, 3));
      review.Customer.SetText(Records.TextMatrix(row, 5));
      review.Show();
    };
  }
  ui::Grid Records{this, "Records"};
};

constexpr int kColumns = 16;

void Fill(ui::Grid& g, int rows) {
  g.SetCols(kColumns);
  g.SetRows(1);
  g.SetFixedRows(1);
  for (int c = 0; c < kColumns; ++c) g.SetTextMatrix(0, c, "Column " + std::to_string(c));
  for (int r = 1; r <= rows; ++r) {
    g.SetRows(r + 1);
    const std::string n = std::to_string(r);
    g.SetTextMatrix(r, 0, std::to_string(5400000000LL + r));
    g.SetTextMatrix(r, 1, "sale");
    g.SetTextMatrix(r, 2, "2026-12-01");
    g.SetTextMatrix(r, 3, std::to_string(r % 1000) + "." + std::to_string(10 + r % 90));
    g.SetTextMatrix(r, 4, "creditcard");
    g.SetTextMatrix(r, 5, "Customer " + n);
    for (int c = 6; c < kColumns; ++c) g.SetTextMatrix(r, c, "c" + std::to_string(c) + "-" + n);
  }
}

}  // namespace

int main() {
  ui::WebHostOptions options;
  options.title = "Page benchmark";
  options.log = [](const std::string& line) { std::cerr << "page-bench: " << line << "\n"; };
  ui::WebHost web(options);
  ui::Runtime rt(web);
  Say(web.Start(rt));
  rt.Get<Progress>().Show();
  rt.Get<RecordList>().Show();

  std::thread commands([&rt] {
    std::string verb;
    long n = 0;
    while (std::cin >> verb) {
      if (verb == "quit") break;
      if (!(std::cin >> n) || n < 0) break;
      rt.queue().Post([&rt, verb, n] {
        if (verb == "lines" || verb == "paced") {
          ui::TextBox& box = rt.Get<Progress>().Messages;
          box.SetText("");
          for (long i = 1; i <= n; ++i) {
            box.PrependText("Trans ID: " + std::to_string(9000000 + i) + "  Imported.  line " +
                            std::to_string(i) + "\r\n");
            rt.DoEvents();
            if (verb == "paced") std::this_thread::sleep_for(std::chrono::microseconds(100));
          }
          Say("lines-done " + std::to_string(Now()));
        } else if (verb == "fill") {
          rt.Get<Review>().Hide();
          Fill(rt.Get<RecordList>().Records, static_cast<int>(n));
          rt.Get<RecordList>().Refresh();
          Say("fill-done " + std::to_string(Now()));
        }
      });
    }
    rt.Quit(0);
  });
  const int code = rt.Run();
  web.Stop();
  commands.join();
  return code;
}
