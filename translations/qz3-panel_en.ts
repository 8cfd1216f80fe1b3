<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>qz3::model</name>
    <message>
        <source>国标</source>
        <translation>CN</translation>
    </message>
    <message>
        <source>港标</source>
        <translation>HK</translation>
    </message>
</context>
<context>
    <name>qz3::presets</name>
    <message>
        <source>保存失败</source>
        <translation>Saving failed</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>写失败！！</source>
        <translation>Writing the preset file failed!</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>参数名称必须大于0个字符小于10个字符</source>
        <translation>A preset name has 1 to 10 letters (5 Chinese characters).</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>参数错误！</source>
        <translation>Invalid preset!</translation>
    </message>
    <message>
        <source>参数列表已满（最多127个自定义参数），请先删除不用的参数</source>
        <translation>The list is full (at most 127 presets of your own): delete one you no longer use first.</translation>
    </message>
</context>
<context>
    <name>qz3::ui</name>
    <message>
        <source>显示窗口</source>
        <translation>Show window</translation>
    </message>
    <message>
        <source>开机自动启动</source>
        <translation>Start at login</translation>
    </message>
    <message>
        <source>电量：</source>
        <translation>Battery: </translation>
    </message>
    <message>
        <source>有新的固件版本</source>
        <translation>New firmware available</translation>
    </message>
    <message>
        <source>在线更新服务未配置，不检查新版本</source>
        <translation>No online update service is configured; no new versions are checked</translation>
    </message>
    <message>
        <source>没有找到Velmar声卡</source>
        <translation>No Velmar sound card found</translation>
    </message>
    <message>
        <source>监听</source>
        <translation>Mon</translation>
    </message>
    <message>
        <source>话筒</source>
        <translation>Mic</translation>
    </message>
    <message>
        <source>伴奏</source>
        <translation>Music</translation>
    </message>
    <message>
        <source>直播</source>
        <translation>Live</translation>
    </message>
    <message>
        <source>音量</source>
        <translation>Vol</translation>
    </message>
    <message>
        <source>均衡器</source>
        <translation>Equaliser</translation>
    </message>
    <message>
        <source>湿声</source>
        <translation>Wet</translation>
    </message>
    <message>
        <source>种类</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>延时</source>
        <translation>Delay</translation>
    </message>
    <message>
        <source>混响</source>
        <translation>Reverb</translation>
    </message>
    <message>
        <source>常用效果</source>
        <translation>Quick presets</translation>
    </message>
    <message>
        <source>其他</source>
        <translation>Other</translation>
    </message>
    <message>
        <source>闪避</source>
        <translation>Duck</translation>
    </message>
    <message>
        <source>立体混音</source>
        <translation>Stereo</translation>
    </message>
    <message>
        <source>自动关机</source>
        <translation>Auto off</translation>
    </message>
    <message>
        <source>开关</source>
        <translation>On</translation>
    </message>
    <message>
        <source>电音调号</source>
        <translation>Key</translation>
    </message>
    <message>
        <source>电音幅度</source>
        <translation>Amount</translation>
    </message>
    <message>
        <source>电音变声</source>
        <translation>Voice effect</translation>
    </message>
    <message>
        <source>变声效果</source>
        <translation>Pitch</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>分钟</source>
        <translation>min</translation>
    </message>
    <message>
        <source>充电</source>
        <translation>Charge</translation>
    </message>
    <message>
        <source>电池：</source>
        <translation>Battery:</translation>
    </message>
    <message>
        <source>门限</source>
        <translation>Gate</translation>
    </message>
    <message>
        <source>速度</source>
        <translation>Rate</translation>
    </message>
    <message>
        <source>等级</source>
        <translation>Lvl</translation>
    </message>
    <message>
        <source>国标</source>
        <translation>CN</translation>
    </message>
    <message>
        <source>港标</source>
        <translation>HK</translation>
    </message>
    <message>
        <source>不使用</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>电音</source>
        <translation>Tune</translation>
    </message>
    <message>
        <source>变声</source>
        <translation>Voice</translation>
    </message>
    <message>
        <source>列表：</source>
        <translation>List:</translation>
    </message>
    <message>
        <source>效果列表</source>
        <translation>Presets</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>使用</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>高切</source>
        <translation>Hi cut</translation>
    </message>
    <message>
        <source>低切</source>
        <translation>Lo cut</translation>
    </message>
    <message>
        <source>无新版本</source>
        <translation>No update</translation>
    </message>
    <message>
        <source>在线升级</source>
        <translation>Online update</translation>
    </message>
    <message>
        <source>进度:</source>
        <translation>Done:</translation>
    </message>
    <message>
        <source>０％</source>
        <translation>0%</translation>
    </message>
    <message>
        <source>耳返</source>
        <translation>Ear</translation>
    </message>
    <message>
        <source>默认</source>
        <translation>Defaults</translation>
    </message>
    <message>
        <source>切换麦</source>
        <translation>Microphone</translation>
    </message>
    <message>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>顶部</source>
        <translation>Top</translation>
    </message>
    <message>
        <source>正面</source>
        <translation>Front</translation>
    </message>
    <message>
        <source>提示音</source>
        <translation>Prompt</translation>
    </message>
    <message>
        <source>主持特效</source>
        <translation>Host effects</translation>
    </message>
    <message>
        <source>降噪</source>
        <translation>Noise reduction</translation>
    </message>
    <message>
        <source>降噪范围</source>
        <translation>Reduction</translation>
    </message>
    <message>
        <source>底噪范围</source>
        <translation>Noise floor</translation>
    </message>
    <message>
        <source>Vantri面板，%1 版</source>
        <translation>Vantri Panel, version %1</translation>
    </message>
    <message>
        <source>Orbel 麦克风与直播声卡</source>
        <translation>Orbel microphone and live-streaming sound card</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>名字：</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>型号：</source>
        <translation>Model:</translation>
    </message>
    <message>
        <source>固件版本：</source>
        <translation>Firmware:</translation>
    </message>
    <message>
        <source>硬件版本：</source>
        <translation>Hardware:</translation>
    </message>
    <message>
        <source>序列号：</source>
        <translation>Serial number:</translation>
    </message>
    <message>
        <source>请输入该参数的名字，最长为5个汉字（10个字母）：</source>
        <translation>Name of the new preset, at most 10 letters (5 Chinese characters):</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>替换</source>
        <translation>Replace</translation>
    </message>
    <message>
        <source>试听</source>
        <translation>Listen</translation>
    </message>
    <message>
        <source>Vantri面板</source>
        <translation>Vantri Panel</translation>
    </message>
    <message>
        <source>Vantri面板-Velmar</source>
        <translation>Vantri Panel - Velmar</translation>
    </message>
    <message>
        <source>关于Vantri面板</source>
        <translation>About Vantri Panel</translation>
    </message>
    <message>
        <source>输入名字</source>
        <translation>Preset name</translation>
    </message>
    <message>
        <source>替换快捷参数</source>
        <translation>Replace quick preset</translation>
    </message>
    <message>
        <source>主持特效编辑</source>
        <translation>Host effect pad</translation>
    </message>
    <message>
        <source>VelmarVantri连接</source>
        <translation>Velmar Vantri connected</translation>
    </message>
    <message>
        <source>关于 qz3-panel(&amp;A)...</source>
        <translation>&amp;About qz3-panel...</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>    请从常用参数列表中选择一项替换这个按键对应的参数，这组参数会保存在Orbel中。</source>
        <translation>    Choose a preset of the list for this button; its settings are stored in the Orbel.</translation>
    </message>
    <message>
        <source>请检查声卡的USB线是否插好。</source>
        <translation>Check that the sound card&apos;s USB cable is plugged in.</translation>
    </message>
    <message>
        <source>没有找到Velmar声卡，udev没有运行</source>
        <translation>No Velmar sound card found; udev is not running</translation>
    </message>
    <message>
        <source>udev没有运行，之后插入的声卡不会被发现。请插好声卡后重新启动面板，或者启动udev（systemd-udevd）。</source>
        <translation>udev is not running, so a sound card plugged in later is not noticed. Plug the sound card in and start the panel again, or start udev (systemd-udevd).</translation>
    </message>
    <message>
        <source>找到Velmar声卡，但没有权限打开</source>
        <translation>Velmar sound card found, but this user may not open it</translation>
    </message>
    <message>
        <source>声卡已插入，但这个用户没有权限打开它（%1）。
面板附带的udev规则70-qz3-panel.rules让本机桌面的用户使用声卡。安装软件包后它在/usr/lib/udev/rules.d/中；从源代码运行时请这样安装：
  sudo install -m 644 resources/70-qz3-panel.rules /etc/udev/rules.d/
  sudo udevadm control --reload-rules &amp;&amp; sudo udevadm trigger
然后拔下声卡再重新插入。不在本机桌面登录的用户（例如远程登录）需要属于一个可以读写该设备的用户组。</source>
        <translation>The sound card is plugged in, but this user may not open it (%1).
The udev rule 70-qz3-panel.rules that comes with the panel lets the user of the local desktop use the sound card. The package installs it in /usr/lib/udev/rules.d/; when running from the source tree, install it like this:
  sudo install -m 644 resources/70-qz3-panel.rules /etc/udev/rules.d/
  sudo udevadm control --reload-rules &amp;&amp; sudo udevadm trigger
Then unplug the sound card and plug it in again. A user who is not logged in at the local desktop (over a remote login, for instance) needs to be in a group that may read and write the device.</translation>
    </message>
    <message>
        <source>声卡正被%1使用（pid %2）</source>
        <translation>Sound card in use by %1 (pid %2)</translation>
    </message>
    <message>
        <source>声卡正被其他程序使用</source>
        <translation>Sound card in use by another program</translation>
    </message>
    <message>
        <source>另一个程序正在使用声卡；它放开声卡后面板会自动连接。</source>
        <translation>Another program is using the sound card; the panel connects as soon as it lets go.</translation>
    </message>
    <message>
        <source>Velmar声卡无法打开</source>
        <translation>The Velmar sound card cannot be opened</translation>
    </message>
    <message>
        <source>监听音量</source>
        <translation>Monitor volume</translation>
    </message>
    <message>
        <source>耳机里听到的监听音量</source>
        <translation>The volume you hear in the headphones</translation>
    </message>
    <message>
        <source>话筒音量</source>
        <translation>Microphone volume</translation>
    </message>
    <message>
        <source>话筒的音量</source>
        <translation>The microphone's volume</translation>
    </message>
    <message>
        <source>伴奏音量</source>
        <translation>Music volume</translation>
    </message>
    <message>
        <source>伴奏的音量</source>
        <translation>The volume of the accompanying music</translation>
    </message>
    <message>
        <source>直播音量</source>
        <translation>Live volume</translation>
    </message>
    <message>
        <source>送往直播的音量</source>
        <translation>The volume sent to the live stream</translation>
    </message>
    <message>
        <source>均衡器 100 Hz</source>
        <translation>Equaliser 100 Hz</translation>
    </message>
    <message>
        <source>100 Hz频段的增益</source>
        <translation>Gain of the 100 Hz band</translation>
    </message>
    <message>
        <source>均衡器 250 Hz</source>
        <translation>Equaliser 250 Hz</translation>
    </message>
    <message>
        <source>250 Hz频段的增益</source>
        <translation>Gain of the 250 Hz band</translation>
    </message>
    <message>
        <source>均衡器 500 Hz</source>
        <translation>Equaliser 500 Hz</translation>
    </message>
    <message>
        <source>500 Hz频段的增益</source>
        <translation>Gain of the 500 Hz band</translation>
    </message>
    <message>
        <source>均衡器 750 Hz</source>
        <translation>Equaliser 750 Hz</translation>
    </message>
    <message>
        <source>750 Hz频段的增益</source>
        <translation>Gain of the 750 Hz band</translation>
    </message>
    <message>
        <source>均衡器 1 kHz</source>
        <translation>Equaliser 1 kHz</translation>
    </message>
    <message>
        <source>1 kHz频段的增益</source>
        <translation>Gain of the 1 kHz band</translation>
    </message>
    <message>
        <source>均衡器 1.5 kHz</source>
        <translation>Equaliser 1.5 kHz</translation>
    </message>
    <message>
        <source>1.5 kHz频段的增益</source>
        <translation>Gain of the 1.5 kHz band</translation>
    </message>
    <message>
        <source>均衡器 2 kHz</source>
        <translation>Equaliser 2 kHz</translation>
    </message>
    <message>
        <source>2 kHz频段的增益</source>
        <translation>Gain of the 2 kHz band</translation>
    </message>
    <message>
        <source>均衡器开关</source>
        <translation>Equaliser on</translation>
    </message>
    <message>
        <source>打开或关闭均衡器</source>
        <translation>Turns the equaliser on or off</translation>
    </message>
    <message>
        <source>混响音量</source>
        <translation>Reverb volume</translation>
    </message>
    <message>
        <source>混响的音量</source>
        <translation>The reverb's volume</translation>
    </message>
    <message>
        <source>混响湿声</source>
        <translation>Reverb wet level</translation>
    </message>
    <message>
        <source>混响中湿声的比例</source>
        <translation>How much of the reverb's sound is reverberated</translation>
    </message>
    <message>
        <source>混响种类</source>
        <translation>Reverb type</translation>
    </message>
    <message>
        <source>混响的种类</source>
        <translation>The kind of reverb</translation>
    </message>
    <message>
        <source>混响延时</source>
        <translation>Reverb delay</translation>
    </message>
    <message>
        <source>混响的延时</source>
        <translation>The reverb's delay</translation>
    </message>
    <message>
        <source>混响高切</source>
        <translation>Reverb high cut</translation>
    </message>
    <message>
        <source>混响的高切频率</source>
        <translation>Where the reverb's high frequencies are cut</translation>
    </message>
    <message>
        <source>混响低切</source>
        <translation>Reverb low cut</translation>
    </message>
    <message>
        <source>混响的低切频率</source>
        <translation>Where the reverb's low frequencies are cut</translation>
    </message>
    <message>
        <source>不使用电音或变声</source>
        <translation>No voice effect</translation>
    </message>
    <message>
        <source>使用电音</source>
        <translation>Tunes the voice to the key (auto-tune)</translation>
    </message>
    <message>
        <source>使用变声</source>
        <translation>Changes the voice's pitch</translation>
    </message>
    <message>
        <source>电音的调号</source>
        <translation>The key the voice is tuned to</translation>
    </message>
    <message>
        <source>电音的幅度</source>
        <translation>How strongly the voice is tuned</translation>
    </message>
    <message>
        <source>变声的音高</source>
        <translation>How far the voice's pitch is changed</translation>
    </message>
    <message>
        <source>闪避开关</source>
        <translation>Ducking on</translation>
    </message>
    <message>
        <source>话筒有声音时压低伴奏</source>
        <translation>Lowers the music while you speak</translation>
    </message>
    <message>
        <source>闪避门限</source>
        <translation>Ducking threshold</translation>
    </message>
    <message>
        <source>话筒声音多大时开始闪避</source>
        <translation>How loud the microphone must be for the music to be lowered</translation>
    </message>
    <message>
        <source>闪避速度</source>
        <translation>Ducking speed</translation>
    </message>
    <message>
        <source>闪避的速度</source>
        <translation>How fast the music is lowered and raised again</translation>
    </message>
    <message>
        <source>闪避等级</source>
        <translation>Ducking level</translation>
    </message>
    <message>
        <source>闪避时伴奏压低的程度</source>
        <translation>How far the music is lowered</translation>
    </message>
    <message>
        <source>自动关机开关</source>
        <translation>Auto power off</translation>
    </message>
    <message>
        <source>打开或关闭自动关机</source>
        <translation>Turns automatic power off on or off</translation>
    </message>
    <message>
        <source>自动关机时间（分钟）</source>
        <translation>Auto power off time (minutes)</translation>
    </message>
    <message>
        <source>多少分钟不用后自动关机</source>
        <translation>Minutes unused before the sound card turns itself off</translation>
    </message>
    <message>
        <source>打开或关闭声卡的提示音</source>
        <translation>Turns the sound card's prompt tones on or off</translation>
    </message>
    <message>
        <source>打开或关闭立体混音</source>
        <translation>Turns the stereo mix on or off</translation>
    </message>
    <message>
        <source>在耳机里听到自己的声音</source>
        <translation>Lets you hear your own voice in the headphones</translation>
    </message>
    <message>
        <source>伴奏港标</source>
        <translation>Accompaniment HK standard</translation>
    </message>
    <message>
        <source>勾选：港标伴奏；不勾选：国标伴奏</source>
        <translation>Checked: the Hong Kong accompaniment standard; clear: the mainland one</translation>
    </message>
    <message>
        <source>把当前设置保存为新的参数</source>
        <translation>Saves the current settings as a new preset</translation>
    </message>
    <message>
        <source>删除列表中选中的参数</source>
        <translation>Deletes the preset chosen in the list</translation>
    </message>
    <message>
        <source>选择一组参数</source>
        <translation>Chooses a preset</translation>
    </message>
    <message>
        <source>使用列表中选中的参数</source>
        <translation>Applies the preset chosen in the list</translation>
    </message>
    <message>
        <source>自动选择话筒</source>
        <translation>Chooses the microphone automatically</translation>
    </message>
    <message>
        <source>使用顶部的话筒</source>
        <translation>Uses the microphone on top</translation>
    </message>
    <message>
        <source>使用正面的话筒</source>
        <translation>Uses the microphone at the front</translation>
    </message>
    <message>
        <source>降噪开关</source>
        <translation>Noise reduction on</translation>
    </message>
    <message>
        <source>打开或关闭降噪</source>
        <translation>Turns noise reduction on or off</translation>
    </message>
    <message>
        <source>降噪的范围</source>
        <translation>How much noise is reduced</translation>
    </message>
    <message>
        <source>底噪的范围</source>
        <translation>The level below which sound counts as noise</translation>
    </message>
    <message>
        <source>主持特效音量</source>
        <translation>Host effects volume</translation>
    </message>
    <message>
        <source>主持特效的音量</source>
        <translation>The volume of the host effect clips</translation>
    </message>
    <message>
        <source>把新的固件写入声卡</source>
        <translation>Writes new firmware to the sound card</translation>
    </message>
    <message>
        <source>固件写入进度</source>
        <translation>Firmware write progress</translation>
    </message>
    <message>
        <source>固件写入的进度</source>
        <translation>How far the firmware write has got</translation>
    </message>
    <message>
        <source>快捷参数1</source>
        <translation>Quick preset 1</translation>
    </message>
    <message>
        <source>点击：使用这组快捷参数；右键：换成列表中的一组参数</source>
        <translation>Click: switch to this quick preset; right click: replace it with a preset of the list</translation>
    </message>
    <message>
        <source>快捷参数2</source>
        <translation>Quick preset 2</translation>
    </message>
    <message>
        <source>快捷参数3</source>
        <translation>Quick preset 3</translation>
    </message>
    <message>
        <source>快捷参数4</source>
        <translation>Quick preset 4</translation>
    </message>
    <message>
        <source>快捷参数5</source>
        <translation>Quick preset 5</translation>
    </message>
    <message>
        <source>快捷参数6</source>
        <translation>Quick preset 6</translation>
    </message>
    <message>
        <source>主持特效1</source>
        <translation>Host effect pad 1</translation>
    </message>
    <message>
        <source>点击选择这个按键播放的特效</source>
        <translation>Click to choose the clip this pad plays</translation>
    </message>
    <message>
        <source>主持特效2</source>
        <translation>Host effect pad 2</translation>
    </message>
    <message>
        <source>主持特效3</source>
        <translation>Host effect pad 3</translation>
    </message>
    <message>
        <source>主持特效4</source>
        <translation>Host effect pad 4</translation>
    </message>
    <message>
        <source>主持特效5</source>
        <translation>Host effect pad 5</translation>
    </message>
    <message>
        <source>主持特效6</source>
        <translation>Host effect pad 6</translation>
    </message>
    <message>
        <source>关闭这个窗口</source>
        <translation>Closes this window</translation>
    </message>
    <message>
        <source>参数名字</source>
        <translation>Preset name</translation>
    </message>
    <message>
        <source>新参数的名字</source>
        <translation>The new preset's name</translation>
    </message>
    <message>
        <source>用这个名字保存</source>
        <translation>Saves under this name</translation>
    </message>
    <message>
        <source>不保存</source>
        <translation>Does not save</translation>
    </message>
    <message>
        <source>常用参数</source>
        <translation>Preset</translation>
    </message>
    <message>
        <source>放到这个快捷按键上的参数</source>
        <translation>The preset for this quick preset button</translation>
    </message>
    <message>
        <source>用选中的参数替换</source>
        <translation>Replaces it with the chosen preset</translation>
    </message>
    <message>
        <source>不替换</source>
        <translation>Leaves it as it is</translation>
    </message>
    <message>
        <source>特效</source>
        <translation>Clip</translation>
    </message>
    <message>
        <source>这个按键播放的特效</source>
        <translation>The clip this pad plays</translation>
    </message>
    <message>
        <source>试听选中的特效</source>
        <translation>Plays the chosen clip</translation>
    </message>
    <message>
        <source>用选中的特效替换</source>
        <translation>Replaces it with the chosen clip</translation>
    </message>
</context>
<context>
    <name>qz3::ui::CTeXiaoEdit</name>
    <message>
        <source>请选择 %1号 按键需要替换的主持特效：</source>
        <translation>Choose the host effect for pad %1:</translation>
    </message>
</context>
<context>
    <name>qz3::ui::Cr8panelDlg</name>
    <message>
        <source>是否需要删除常用参数： %1 ？</source>
        <translation>Delete the preset %1?</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>下载完成，等待写入</source>
        <translation>Sent, now writing</translation>
    </message>
    <message>
        <source>写入完成，更新成功</source>
        <translation>Written: updated</translation>
    </message>
    <message>
        <source>改善内容：%1
当前版本：%2
新的版本：%3
更新过程中请保持Orbel连接电脑
是否需要更新？</source>
        <translation>What is new: %1
Current version: %2
New version: %3
Keep the Orbel connected to the computer while it is updated.
Update now?</translation>
    </message>
    <message>
        <source>    Orbel面板有更新的版本(%1)，请到Velmar官网（%2）下载，或找Velmar售后获取。
    是否去官网下载？</source>
        <translation>    A newer Orbel panel (%1) is available from the Velmar web site (%2) or from Velmar&apos;s after-sales service.
    Open the web site to download it?</translation>
    </message>
    <message>
        <source>正在写入固件，请勿拔下声卡</source>
        <translation>Writing firmware: do not unplug the device</translation>
    </message>
    <message>
        <source>固件写入完成之前请不要拔下声卡，也不要关闭电脑。写入中断的声卡可能无法正常工作。</source>
        <translation>Do not unplug the device or shut the computer down before its firmware is written. A device whose write is cut short may not work properly.</translation>
    </message>
    <message>
        <source>声卡没有确认写入的固件，更新没有完成。
请保持声卡连接，再点击更新按钮重试。如果仍然失败，请拔下声卡重新插入后再试。</source>
        <translation>The device did not confirm the firmware it was given: the update is not complete.
Keep the device connected and click the update button to try again. If it fails again, unplug the device, plug it back in and try once more.</translation>
    </message>
    <message>
        <source>写入固件时声卡停止了应答，更新没有完成。
请检查USB线，拔下声卡重新插入，然后再点击更新按钮重试。</source>
        <translation>The device stopped answering while its firmware was written: the update is not complete.
Check the USB cable, unplug the device and plug it back in, then click the update button to try again.</translation>
    </message>
    <message>
        <source>写入固件时声卡被拔下，更新没有完成。
请重新插入声卡，然后再点击更新按钮重试。写入完成之前请不要拔下声卡。</source>
        <translation>The device was unplugged while its firmware was written: the update is not complete.
Plug the device back in, then click the update button to try again. Do not unplug it before the write is complete.</translation>
    </message>
    <message>
        <source>固件写入失败</source>
        <translation>Firmware write failed</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>固件写入完成</source>
        <translation>Firmware written</translation>
    </message>
    <message>
        <source>固件写入完成，更新成功。
声卡将以新的固件重新启动，请稍候。</source>
        <translation>The firmware has been written: the update succeeded.
The device restarts with its new firmware; please wait a moment.</translation>
    </message>
    <message>
        <source>固件写入失败，声卡已拔下</source>
        <translation>Firmware write failed: the device was unplugged</translation>
    </message>
</context>
<context>
    <name>qz3::update</name>
    <message>
        <source>无新版本</source>
        <translation>No update</translation>
    </message>
    <message>
        <source>有新版本,点击更新</source>
        <translation>Update firmware</translation>
    </message>
    <message>
        <source>更新提醒</source>
        <translation>Firmware update</translation>
    </message>
    <message>
        <source>新面板提醒</source>
        <translation>New panel</translation>
    </message>
</context>
</TS>
