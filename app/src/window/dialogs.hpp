// The page's open and save dialogs, as the desktop's native file choosers.
#pragma once

#include <gtk/gtk.h>

#include "services/services.hpp"

namespace quelt::window {

class NativeDialogs final : public services::Dialogs {
 public:
  // `parent` must outlive every dialog it shows (each is modal to it).
  explicit NativeDialogs(GtkWindow* parent) : parent_(parent) {}
  void open(const services::OpenDialogOptions& options, services::DialogDone done) override;
  void save(const services::SaveDialogOptions& options, services::DialogDone done) override;

 private:
  GtkWindow* parent_;
};

}  // namespace quelt::window
