<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
  <context>
    <name>NQScannerQTModule</name>
    <message>
      <source>Error Occurred</source>
      <translation>发生错误</translation>
    </message>
    <message>
      <source>Never</source>
      <translation>从不</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
      <translation>输入扫描仪进入睡眠模式前等待的分钟数</translation>
    </message>
    <message>
      <source>Save any changes in the sleep mode field</source>
      <translation>保存睡眠模式字段的更改</translation>
    </message>
    <message>
      <source>Reset to the default sleep mode timeout</source>
      <translation>恢复默认的睡眠模式超时</translation>
    </message>
    <message>
      <source>This value cannot be adjusted</source>
      <translation>此值无法调整</translation>
    </message>
    <message>
      <source>This value cannot be set</source>
      <translation>此值无法设置</translation>
    </message>
    <message>
      <source>This value cannot be reset</source>
      <translation>此值无法重置</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
      <translation>输入扫描仪自动关机前等待的分钟数</translation>
    </message>
    <message>
      <source>Save any changes in the power off field</source>
      <translation>保存关机字段的更改</translation>
    </message>
    <message>
      <source>Reset to the default power off timeout</source>
      <translation>恢复默认的关机超时</translation>
    </message>
    <message>
      <source>The scanner will automatically raise the tray during scanning,&lt;BR&gt;but if you regularly scan small batches of paper,&lt;BR&gt;you may want to keep the input tray higher to save time adjusting the height automatically while scanning.</source>
      <translation>扫描时扫描仪会自动升高纸盘，&lt;BR&gt;但如果您经常扫描少量纸张，&lt;BR&gt;可以将进纸盘保持在较高位置，以节省扫描时自动调整高度的时间。</translation>
    </message>
    <message>
      <source>Save any changes in the tray position field</source>
      <translation>保存纸盘位置字段的更改</translation>
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been cleaned</source>
      <translation>清洁滚轮后将扫描计数重置为 0</translation>
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been replaced</source>
      <translation>更换滚轮后将扫描计数重置为 0</translation>
    </message>
    <message>
      <source>Reset the scan count to zero</source>
      <translation>将扫描计数重置为零</translation>
    </message>
    <message>
      <source>Display a notification when it is time to clean or replace the rollers</source>
      <translation>需要清洁或更换滚轮时显示通知</translation>
    </message>
    <message>
      <source>You need administrative privileges to reset this counter</source>
      <translation>需要管理员权限才能重置此计数器</translation>
    </message>
    <message>
      <source>You need administrative privileges to update scanner firmware</source>
      <translation>需要管理员权限才能更新扫描仪固件</translation>
    </message>
    <message>
      <source>If the scanner's firmware version is out of date, click this button to update the scanner</source>
      <translation>如果扫描仪的固件版本已过时，请单击此按钮更新扫描仪</translation>
    </message>
    <message>
      <source>No connection with device</source>
      <translation>未与设备连接</translation>
    </message>
    <message>
      <source>The scanner is in use by another application.</source>
      <translation>扫描仪正被其他应用程序使用。</translation>
    </message>
    <message>
      <source>After you have replaced the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation>更换滚轮后，请单击“%1”计数器旁边的重置按钮，将滚轮扫描计数重置为 0。单击重置按钮后将不再显示此消息。</translation>
    </message>
    <message>
      <source>The rollers need to be cleaned</source>
      <translation>需要清洁滚轮</translation>
    </message>
    <message>
      <source>After you have cleaned the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation>清洁滚轮后，请单击“%1”计数器旁边的重置按钮，将滚轮扫描计数重置为 0。单击重置按钮后将不再显示此消息。</translation>
    </message>
    <message>
      <source>The rollers need to be replaced</source>
      <translation>需要更换滚轮</translation>
    </message>
    <message>
      <source>This option is not available with the current settings</source>
      <translation>当前设置下此选项不可用</translation>
    </message>
    <message>
      <source>This option cannot be changed</source>
      <translation>此选项无法更改</translation>
    </message>
    <message>
      <source>This option cannot be adjusted</source>
      <translation>此选项无法调整</translation>
    </message>
    <message>
      <source>Detect when more than one item is being fed through at a single time</source>
      <translation>检测是否同时送入了多张纸</translation>
    </message>
    <message>
      <source>Deselect "Long document" to enable this option</source>
      <translation>取消选择“长文档”以启用此选项</translation>
    </message>
    <message>
      <source>This option is always turned on</source>
      <translation>此选项始终开启</translation>
    </message>
    <message>
      <source>This option is always turned off</source>
      <translation>此选项始终关闭</translation>
    </message>
    <message>
      <source>Select "%1" to enable this option</source>
      <translation>选择“%1”以启用此选项</translation>
    </message>
    <message>
      <source>Fine-tune the sensitivity level for the double-feed sensor(s)</source>
      <translation>微调重张传感器的灵敏度</translation>
    </message>
    <message>
      <source>At least one sensor must be enabled</source>
      <translation>必须至少启用一个传感器</translation>
    </message>
    <message>
      <source>Stop the scan if a stapled page is being scanned</source>
      <translation>扫描到装订页面时停止扫描</translation>
    </message>
    <message>
      <source>Select the document type.&lt;br/&gt;"Delicate" will reduce the document feeder speed to protect fragile documents.</source>
      <translation>选择文档类型。&lt;br/&gt;“易损”会降低送纸器速度以保护易损文档。</translation>
    </message>
    <message>
      <source>You must have at least one sensor checked when double-feed detection is turned on</source>
      <translation>开启重张检测时必须至少选中一个传感器</translation>
    </message>
    <message>
      <source>in</source>
      <translation>英寸</translation>
    </message>
    <message>
      <source>cm</source>
      <translation>厘米</translation>
    </message>
    <message>
      <source>mm</source>
      <translation>毫米</translation>
    </message>
    <message>
      <source>px</source>
      <translation>像素</translation>
    </message>
    <message>
      <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
      <translation>只有从 Windows 控制面板打开扫描仪属性窗口时才能更改此选项</translation>
    </message>
    <message>
      <source>Print the text format template in this panel onto the pages being scanned</source>
      <translation>将此面板中的文本格式模板打印到正在扫描的页面上</translation>
    </message>
    <message>
      <source>Print current date</source>
      <translation>打印当前日期</translation>
    </message>
    <message>
      <source>Print current time</source>
      <translation>打印当前时间</translation>
    </message>
    <message>
      <source>Print counter value</source>
      <translation>打印计数器值</translation>
    </message>
    <message>
      <source>Select on which page you want to print</source>
      <translation>选择要打印的页面</translation>
    </message>
    <message>
      <source>Select the direction you want the text printed on the page</source>
      <translation>选择文本在页面上的打印方向</translation>
    </message>
    <message>
      <source>Select date separator</source>
      <translation>选择日期分隔符</translation>
    </message>
    <message>
      <source>Select time separator</source>
      <translation>选择时间分隔符</translation>
    </message>
    <message>
      <source>Print the characters in fixed font</source>
      <translation>以等宽字体打印字符</translation>
    </message>
    <message>
      <source>Clean imprinter head</source>
      <translation>清洁印字头</translation>
    </message>
    <message>
      <source>Print the characters in different font style</source>
      <translation>以不同的字体样式打印字符</translation>
    </message>
    <message>
      <source>Input the number of digits or spaces to be used in the counting number string</source>
      <translation>输入计数数字串使用的位数或空格数</translation>
    </message>
    <message>
      <source>Input the number at which you want the count to start</source>
      <translation>输入计数的起始数字</translation>
    </message>
    <message>
      <source>Set the vertical position where you want printing to start.&lt;br/&gt;The horizontal position can only be set on the imprinter unit manually.</source>
      <translation>设置开始打印的垂直位置。&lt;br/&gt;水平位置只能在印字单元上手动设置。</translation>
    </message>
    <message>
      <source>Select the type of imprinter you want to use.</source>
      <translation>选择要使用的印字器类型。</translation>
    </message>
    <message>
      <source>&lt;br/&gt;The post-imprinter prints on the front side of the page, after the scan.</source>
      <translation>&lt;br/&gt;后印字器在扫描后打印在页面正面。</translation>
    </message>
    <message>
      <source>Input the text you want printed on the page.&lt;br/&gt;Please launch the software help file for a list of supported characters.</source>
      <translation>输入要打印在页面上的文本。&lt;br/&gt;请打开软件帮助文件查看支持的字符列表。</translation>
    </message>
    <message>
      <source>Select a token to be added to the text template box at the current cursor position.&lt;br/&gt;You can add up to 3 tokens.</source>
      <translation>选择一个标记，添加到文本模板框中的当前光标位置。&lt;br/&gt;最多可添加 3 个标记。</translation>
    </message>
    <message>
      <source>View a preview of approximately how the printed text will appear on the page</source>
      <translation>预览打印文本在页面上的大致效果</translation>
    </message>
    <message>
      <source>The imprinter text may not contain the backtick (`) or non-printable ASCII characters</source>
      <translation>印字文本不能包含反引号 (`) 或不可打印的 ASCII 字符</translation>
    </message>
    <message>
      <source>Maximum allowed tokens are %1</source>
      <translation>最多允许 %1 个标记</translation>
    </message>
    <message>
      <source>The string cannot be longer than %1 characters</source>
      <translation>字符串不能超过 %1 个字符</translation>
    </message>
    <message>
      <source>This is approximately how the printed text will appear on the page. The horizontal position may move the printed text farther away from the page corner.&lt;br/&gt;The printed values for the template tokens will not match this preview.</source>
      <translation>这是打印文本在页面上的大致效果。水平位置可能会使打印文本离页角更远。&lt;br/&gt;模板标记的打印值与此预览不一致。</translation>
    </message>
    <message>
      <source>{FN} - Scanner friendly name</source>
      <translation>{FN} - 扫描仪友好名称</translation>
    </message>
    <message>
      <source>Scanner friendly name (e.g. Norvy Q480 Scanner)</source>
      <translation>扫描仪友好名称（例如 Norvy Q480 Scanner）</translation>
    </message>
    <message>
      <source>{User} - User name</source>
      <translation>{User} - 用户名</translation>
    </message>
    <message>
      <source>User name (e.g. Guest)</source>
      <translation>用户名（例如 Guest）</translation>
    </message>
    <message>
      <source>{Mach} - Computer name</source>
      <translation>{Mach} - 计算机名</translation>
    </message>
    <message>
      <source>Computer name (e.g. Reception)</source>
      <translation>计算机名（例如 Reception）</translation>
    </message>
    <message>
      <source>&amp;Imprinter</source>
      <translation>印字器(&amp;I)</translation>
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation>后印字器</translation>
    </message>
    <message>
      <source>Pre-imprinter</source>
      <translation>前印字器</translation>
    </message>
    <message>
      <source>HW IP</source>
      <translation>硬件图像处理</translation>
    </message>
    <message>
      <source>The setting was not changed.</source>
      <translation>设置未更改。</translation>
    </message>
    <message>
      <source>The counter was not reset.</source>
      <translation>计数器未重置。</translation>
    </message>
    <message>
      <source>The connection with the scanner was lost. Close this window and open it again.</source>
      <translation>与扫描仪的连接已断开。请关闭此窗口并重新打开。</translation>
    </message>
    <message>
      <source>The scanner service is busy. Try again later.</source>
      <translation>扫描仪服务正忙。请稍后再试。</translation>
    </message>
    <message>
      <source>The settings could not be saved to %1.</source>
      <translation>无法将设置保存到 %1。</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanel</name>
    <message>
      <source>Firmware version:</source>
      <translation>固件版本：</translation>
    </message>
    <message>
      <source>X.X</source>
      <translation>X.X</translation>
    </message>
    <message>
      <source>Serial number:</source>
      <translation>序列号：</translation>
    </message>
    <message>
      <source>XXXXXXXXXXXXXXXXXXXXXXX</source>
      <translation>XXXXXXXXXXXXXXXXXXXXXXX</translation>
    </message>
    <message>
      <source>LLD version:</source>
      <translation>LLD 版本：</translation>
    </message>
    <message>
      <source>X, XXXX, X, XX</source>
      <translation>X, XXXX, X, XX</translation>
    </message>
    <message>
      <source>Driver version:</source>
      <translation>驱动程序版本：</translation>
    </message>
    <message>
      <source>X, X, X, XXXX</source>
      <translation>X, X, X, XXXX</translation>
    </message>
    <message>
      <source>First scan on:</source>
      <translation>首次扫描日期：</translation>
    </message>
    <message>
      <source>XXXX XX XX</source>
      <translation>XXXX XX XX</translation>
    </message>
    <message>
      <source>Feed roller count:</source>
      <translation>进纸滚轮计数：</translation>
    </message>
    <message>
      <source>X</source>
      <translation>X</translation>
    </message>
    <message>
      <source>Separation roller count:</source>
      <translation>分离滚轮计数：</translation>
    </message>
    <message>
      <source>XXXX</source>
      <translation>XXXX</translation>
    </message>
    <message>
      <source>Pick-up roller count:</source>
      <translation>搓纸滚轮计数：</translation>
    </message>
    <message>
      <source>Count since last cleaned:</source>
      <translation>自上次清洁后的计数：</translation>
    </message>
    <message>
      <source>Total number of pages scanned:</source>
      <translation>扫描页面总数：</translation>
    </message>
    <message>
      <source>From ADF (simplex):</source>
      <translation>来自 ADF（单面）：</translation>
    </message>
    <message>
      <source>From ADF (duplex):</source>
      <translation>来自 ADF（双面）：</translation>
    </message>
    <message>
      <source>Multifeed:</source>
      <translation>重张：</translation>
    </message>
    <message>
      <source>Jam:</source>
      <translation>卡纸：</translation>
    </message>
    <message>
      <source>&amp;Show maintenance reminders</source>
      <translation>显示维护提醒(&amp;S)</translation>
    </message>
    <message>
      <source>Check for &amp;firmware update</source>
      <translation>检查固件更新(&amp;F)</translation>
    </message>
    <message>
      <source>Update</source>
      <translation>更新</translation>
    </message>
    <message>
      <source>Tray position:</source>
      <translation>纸盘位置：</translation>
    </message>
    <message>
      <source>Power settings</source>
      <translation>电源设置</translation>
    </message>
    <message>
      <source>&amp;Sleep mode:</source>
      <translation>睡眠模式(&amp;S)：</translation>
    </message>
    <message>
      <source> minute(s)</source>
      <translation> 分钟</translation>
    </message>
    <message>
      <source>&amp;Power off:</source>
      <translation>关机(&amp;P)：</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanelHWIP</name>
    <message>
      <source>Select to enable this option in hardware image processing</source>
      <translation>选择以在硬件图像处理中启用此选项</translation>
    </message>
    <message>
      <source>Reduce moiré</source>
      <translation>减少莫尔纹</translation>
    </message>
    <message>
      <source>Crop to original &amp;&amp; Straighten image</source>
      <translation>裁剪到原稿 &amp;&amp; 校正图像</translation>
    </message>
    <message>
      <source>Rotate image</source>
      <translation>旋转图像</translation>
    </message>
    <message>
      <source>Skip blank originals</source>
      <translation>跳过空白原稿</translation>
    </message>
    <message>
      <source>Filter</source>
      <translation>滤镜</translation>
    </message>
    <message>
      <source>Bit depth reduction</source>
      <translation>位深度缩减</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleDocPanel</name>
    <message>
      <source>&amp;Document handling:</source>
      <translation>文档处理(&amp;D)：</translation>
    </message>
    <message>
      <source>Left</source>
      <translation>左</translation>
    </message>
    <message>
      <source>Center</source>
      <translation>中</translation>
    </message>
    <message>
      <source>Right</source>
      <translation>右</translation>
    </message>
    <message>
      <source>Detect &amp;stapled documents</source>
      <translation>检测装订文档(&amp;S)</translation>
    </message>
    <message>
      <source>&amp;Detect double feeds</source>
      <translation>检测重张(&amp;D)</translation>
    </message>
    <message>
      <source>S&amp;ensitivity:</source>
      <translation>灵敏度(&amp;E)：</translation>
    </message>
    <message>
      <source>Normal</source>
      <translation>正常</translation>
    </message>
    <message>
      <source>Delicate</source>
      <translation>易损</translation>
    </message>
    <message>
      <source>Low</source>
      <translation>低</translation>
    </message>
    <message>
      <source>High</source>
      <translation>高</translation>
    </message>
    <message>
      <source>Se&amp;nsors:</source>
      <translation>传感器(&amp;N)：</translation>
    </message>
    <message>
      <source>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
      <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;帮助我为这些选项选择值&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleImprPanel</name>
    <message>
      <source>Use imprinter</source>
      <translation>使用印字器</translation>
    </message>
    <message>
      <source>Pre-imprinter</source>
      <translation>前印字器</translation>
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation>后印字器</translation>
    </message>
    <message>
      <source>Clean</source>
      <translation>清洁</translation>
    </message>
    <message>
      <source>Remaining ink:</source>
      <translation>剩余墨水：</translation>
    </message>
    <message>
      <source>0.00%</source>
      <translation>0.00%</translation>
    </message>
    <message>
      <source>&amp;Text format template:</source>
      <translation>文本格式模板(&amp;T)：</translation>
    </message>
    <message>
      <source>Date</source>
      <translation>日期</translation>
    </message>
    <message>
      <source>Time</source>
      <translation>时间</translation>
    </message>
    <message>
      <source>Text to be printed</source>
      <translation>要打印的文本</translation>
    </message>
    <message>
      <source>Counter</source>
      <translation>计数器</translation>
    </message>
    <message>
      <source>&amp;Tokens</source>
      <translation>标记(&amp;T)</translation>
    </message>
    <message>
      <source>&amp;Orientation:</source>
      <translation>方向(&amp;O)：</translation>
    </message>
    <message>
      <source>Downward</source>
      <translation>向下</translation>
    </message>
    <message>
      <source>Stacked downward</source>
      <translation>堆叠向下</translation>
    </message>
    <message>
      <source>Upward</source>
      <translation>向上</translation>
    </message>
    <message>
      <source>Stacked upward</source>
      <translation>堆叠向上</translation>
    </message>
    <message>
      <source>&amp;Font:</source>
      <translation>字体(&amp;F)：</translation>
    </message>
    <message>
      <source>Normal</source>
      <translation>正常</translation>
    </message>
    <message>
      <source>Bold</source>
      <translation>粗体</translation>
    </message>
    <message>
      <source>Underline</source>
      <translation>下划线</translation>
    </message>
    <message>
      <source>Double</source>
      <translation>双倍</translation>
    </message>
    <message>
      <source>&amp;Fixed width</source>
      <translation>固定宽度(&amp;F)</translation>
    </message>
    <message>
      <source>&amp;Print on:</source>
      <translation>打印于(&amp;P)：</translation>
    </message>
    <message>
      <source>First page</source>
      <translation>第一页</translation>
    </message>
    <message>
      <source>All pages</source>
      <translation>所有页面</translation>
    </message>
    <message>
      <source>&amp;Counters</source>
      <translation>计数器(&amp;C)</translation>
    </message>
    <message>
      <source>&amp;Counter digits:</source>
      <translation>计数器位数(&amp;C)：</translation>
    </message>
    <message>
      <source> digit(s)</source>
      <translation> 位</translation>
    </message>
    <message>
      <source>&amp;Start at:</source>
      <translation>起始值(&amp;S)：</translation>
    </message>
    <message>
      <source>&amp;Date and time</source>
      <translation>日期和时间(&amp;D)</translation>
    </message>
    <message>
      <source>&amp;Date separator:</source>
      <translation>日期分隔符(&amp;D)：</translation>
    </message>
    <message>
      <source>None</source>
      <translation>无</translation>
    </message>
    <message>
      <source>/</source>
      <translation>/</translation>
    </message>
    <message>
      <source>-</source>
      <translation>-</translation>
    </message>
    <message>
      <source>:</source>
      <translation>:</translation>
    </message>
    <message>
      <source>,</source>
      <translation>,</translation>
    </message>
    <message>
      <source>.</source>
      <translation>.</translation>
    </message>
    <message>
      <source>Space</source>
      <translation>空格</translation>
    </message>
    <message>
      <source>&amp;Time Separator:</source>
      <translation>时间分隔符(&amp;T)：</translation>
    </message>
    <message>
      <source>&amp;Vertical start position:</source>
      <translation>垂直起始位置(&amp;V)：</translation>
    </message>
    <message>
      <source>0.0 in</source>
      <translation>0.0 in</translation>
    </message>
    <message>
      <source>10.6 in</source>
      <translation>10.6 in</translation>
    </message>
    <message>
      <source>888.8 mm</source>
      <translation>888.8 mm</translation>
    </message>
    <message>
      <source>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_impr_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
      <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_impr_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;帮助我为这些选项选择值&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
  </context>
</TS>
