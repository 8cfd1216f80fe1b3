#include "presets/pads.h"

namespace qz3::presets {
namespace {

// GBK bytes; the text is in the comment.
constexpr std::string_view kPadNames[kPadCount] = {
    "3\xBA\xC5",  // 0 3号
    "4\xBA\xC5",  // 1 4号
    "5\xBA\xC5",  // 2 5号
    "6\xBA\xC5",  // 3 6号
    "1\xBA\xC5",  // 4 1号
    "2\xBA\xC5",  // 5 2号
};

// Clip 13 is a classic film-style laugh; its caption names no one.
constexpr std::string_view kClipCaptions[kClipCount] = {
    // clang-format off
    "\xC8\xBA\xD6\xDA\xD0\xA6\xC9\xF9",  // 1 群众笑声
    "\xB7\xC7\xB3\xCF\xCE\xF0\xC8\xC5",  // 2 非诚勿扰
    "\xBF\xD6\xB2\xC0\xD2\xF4\xD0\xA7",  // 3 恐怖音效
    "\xBB\xB6\xBA\xF4\xD5\xC6\xC9\xF9",  // 4 欢呼掌声
    "\xBA\xEC\xB0\xFC\xC0\xB4\xC0\xB2",  // 5 红包来啦
    "\xB1\xC9\xCA\xD3\xC9\xF9",  // 6 鄙视声
    "\xD4\xF8\xD0\xA1\xCF\xCD\xD0\xA6\xC9\xF9",  // 7 曾小贤笑声
    "\xB9\xFE\xC0\xFB\xC2\xB7\xD1\xC7",  // 8 哈利路亚
    "\xC1\xB9\xC1\xB9",  // 9 凉凉
    "\xC3\xB4\xC3\xB4\xDF\xD5",  // 10 么么哒
    "\xD0\xA1\xBB\xC6\xC8\xCB\xD0\xA6\xC9\xF9",  // 11 小黄人笑声
    "\xB3\xD4\xBC\xA6",  // 12 吃鸡
    "\xBE\xAD\xB5\xE4\xB4\xF3\xD0\xA6",  // 13 经典大笑
    "\xCE\xDA\xD1\xBB\xB7\xC9\xB9\xFD",  // 14 乌鸦飞过
    "\xB6\xC4\xC9\xF1\xB3\xF6\xB3\xA1",  // 15 赌神出场
    "\xC0\xCF\xCB\xBE\xBB\xFA",  // 16 老司机
    "Duang",  // 17 Duang
    "c\xC1\xA8" "c\xC1\xA8",  // 18 c哩c哩
    "\xD4\xF4\xC0\xAD\xC0\xAD\xB5\xC4\xB0\xAE",  // 19 贼拉拉的爱
    "\xB2\xBB\xB4\xED\xD3\xB4",  // 20 不错哟
    "\xC7\xD7\xCE\xC7",  // 21 亲吻
    "\xC2\xF4\xC3\xC8\xC9\xF9\xD2\xF4",  // 22 卖萌声音
    "\xB4\xF8\xC4\xE3\xC8\xA5\xC2\xC3\xD0\xD0",  // 23 带你去旅行
    "\xCE\xD2\xC3\xC7\xB2\xBB\xD2\xBB\xD1\xF9",  // 24 我们不一样
    "\xD0\xA1\xB5\xC4\xB8\xC3\xCB\xC0",  // 25 小的该死
    "\xB4\xF2\xCB\xFB",  // 26 打他
    "\xB4\xF3\xC5\xDA",  // 27 大炮
    "\xC5\xAE\xC8\xCB\xBC\xE9\xD0\xA6",  // 28 女人奸笑
    "\xB1\xAC\xD0\xA6",  // 29 爆笑
    "\xD2\xF5\xCF\xD5\xD0\xA6\xC9\xF9",  // 30 阴险笑声
    "\xBF\xD5\xBF\xD5\xC8\xE7\xD2\xB2",  // 31 空空如也
    "\xD2\xAA\xBA\xF1\xB5\xC0\xB5\xE3",  // 32 要厚道点
    "\xB7\xE7\xC8\xA4" "1",  // 33 风趣1
    "\xB6\xB6\xD2\xF4",  // 34 抖音
    "\xB0\xCB\xBD\xE4\xB1\xB3\xCF\xB1\xB8\xBE",  // 35 八戒背媳妇
    "\xB9\xED\xBB\xF0",  // 36 鬼火
    // clang-format on
};

}  // namespace

std::string_view PadName(size_t slot) {
  return slot < kPadCount ? kPadNames[slot] : std::string_view();
}

std::string_view ClipCaption(int clip) {
  return clip >= 1 && clip <= kClipCount ? kClipCaptions[clip - 1] : std::string_view();
}

std::optional<size_t> PadSlotOfButton(int control_id) {
  for (const PadButton& b : kPadButtons) {
    if (b.control_id == control_id) return b.slot;
  }
  return std::nullopt;
}

size_t PadSlotOrFirst(long slot) {
  return slot >= 0 && slot < static_cast<long>(kPadCount) ? static_cast<size_t>(slot) : 0;
}

int ClipOrFirst(long clip) {
  return clip >= 1 && clip <= kClipCount ? static_cast<int>(clip) : 1;
}

int ClipFromSelection(long selection, int current) {
  if (selection >= 0 && selection < kClipCount) return static_cast<int>(selection) + 1;
  return ClipOrFirst(current);
}

std::string PadPrompt(size_t slot) {
  // "请选择 " and " 按键需要替换的主持特效："
  return std::string("\xC7\xEB\xD1\xA1\xD4\xF1 ") +
         std::string(PadName(PadSlotOrFirst(static_cast<long>(slot)))) +
         " \xB0\xB4\xBC\xFC\xD0\xE8\xD2\xAA\xCC\xE6\xBB\xBB\xB5\xC4\xD6\xF7\xB3\xD6\xCC\xD8\xD0\xA7"
         "\xA3\xBA";
}

}  // namespace qz3::presets
