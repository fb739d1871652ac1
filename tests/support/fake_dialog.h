// A recording implementation of the dialog operations for the run tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pipeline/run_procedure.h"
#include "settings/run_settings.h"

class FakeDialog : public DialogOps {
 public:
  explicit FakeDialog(RunSettings& settings) : settings(settings) {}

  // What readControls copies into the settings (the dialog's fields); unset
  // means the settings are left as the test filled them.
  std::function<bool(RunSettings&)> onReadControls;
  // Called from processPendingEvent with the number of events so far.
  std::function<void(int)> onEvent;

  bool readControls() override {
    calls.push_back("read");
    return onReadControls ? onReadControls(settings) : true;
  }
  void showMessage(const std::string& text) override {
    calls.push_back("message:" + text);
    messages.push_back(text);
  }
  void lockControls() override {
    calls.push_back("lock");
    locked = true;
  }
  void unlockControls() override {
    calls.push_back("unlock");
    locked = false;
  }
  void setButtonCaption(const std::string& text) override {
    calls.push_back("caption:" + text);
    caption = text;
  }
  void setLog(const std::string& text) override {
    calls.push_back("log");
    log = text;
    logs.push_back(text);
  }
  void setTemplateBar(int position) override {
    calls.push_back("tbar:" + std::to_string(position));
    templateBar = position;
    templateBars.push_back(position);
  }
  void setTotalBar(int position) override {
    calls.push_back("total:" + std::to_string(position));
    totalBar = position;
    totalBars.push_back(position);
  }
  void setLabel(const std::string& text) override {
    calls.push_back("label:" + text);
    label = text;
  }
  void processPendingEvent() override {
    calls.push_back("event");
    ++events;
    if (onEvent) onEvent(events);
  }
  int eventSliceMilliseconds() const override { return 0; }

  RunSettings& settings;
  std::vector<std::string> calls, messages, logs;
  std::vector<int> templateBars, totalBars;
  std::string log, caption = "&Start PCR", label;
  int templateBar = -1, totalBar = -1, events = 0;
  bool locked = false;
};
