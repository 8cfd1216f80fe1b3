// CTeXiaoEdit (dialog 135): which of the 36 clips a host-effect pad plays, with a 试听 button
// that asks the device to play the highlighted clip.
#pragma once

#include <QDialog>
#include <QHash>
#include <QString>
#include <cstddef>

#include "protocol/mfi.h"

class QComboBox;

namespace qz3::ui {

class CTeXiaoEdit final : public QDialog {
  Q_OBJECT
 public:
  // `padSlot` is the pad's index in texiaoIdx and `clipNumber` the clip it plays now; a slot
  // above 5 is taken as 0 and a clip outside 1 to 36 as 1. 试听 is sent to `ownerWindow` as
  // the try-listen request (code 9) with the list's current selection.
  CTeXiaoEdit(long padSlot, long clipNumber, protocol::EngineListener* ownerWindow,
              QWidget* parent = nullptr);

  size_t padSlot() const { return pad_slot_; }
  // The chosen clip minus one, 0 to 35: the pad's clip when the dialog opens, then each item
  // the selection moves to. A list left without a selection keeps the last one, so the pad
  // never gets a clip outside 1 to 36.
  int chosenIndex() const { return chosen_index_; }
  QString prompt() const;
  QComboBox* list() const;
  QWidget* control(int id) const { return controls_.value(id); }

 private:
  void OnSelectionChanged(int index);
  void OnTryListen();

  QHash<int, QWidget*> controls_;
  size_t pad_slot_ = 0;
  int chosen_index_ = 0;
  protocol::EngineListener* owner_ = nullptr;
};

}  // namespace qz3::ui
