<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
  <context>
    <name>NQScannerQTModule</name>
    <message>
      <source>Error Occurred</source>
      <translation>發生錯誤</translation>
    </message>
    <message>
      <source>Never</source>
      <translation>永不</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
      <translation>輸入掃描器進入睡眠模式前等待的分鐘數</translation>
    </message>
    <message>
      <source>Save any changes in the sleep mode field</source>
      <translation>儲存睡眠模式欄位的變更</translation>
    </message>
    <message>
      <source>Reset to the default sleep mode timeout</source>
      <translation>還原預設的睡眠模式逾時</translation>
    </message>
    <message>
      <source>This value cannot be adjusted</source>
      <translation>此值無法調整</translation>
    </message>
    <message>
      <source>This value cannot be set</source>
      <translation>此值無法設定</translation>
    </message>
    <message>
      <source>This value cannot be reset</source>
      <translation>此值無法重設</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
      <translation>輸入掃描器自動關機前等待的分鐘數</translation>
    </message>
    <message>
      <source>Save any changes in the power off field</source>
      <translation>儲存關機欄位的變更</translation>
    </message>
    <message>
      <source>Reset to the default power off timeout</source>
      <translation>還原預設的關機逾時</translation>
    </message>
    <message>
      <source>The scanner will automatically raise the tray during scanning,&lt;BR&gt;but if you regularly scan small batches of paper,&lt;BR&gt;you may want to keep the input tray higher to save time adjusting the height automatically while scanning.</source>
      <translation>掃描時掃描器會自動升高紙匣，&lt;BR&gt;但如果您經常掃描少量紙張，&lt;BR&gt;可以將進紙匣保持在較高位置，以節省掃描時自動調整高度的時間。</translation>
    </message>
    <message>
      <source>Save any changes in the tray position field</source>
      <translation>儲存紙匣位置欄位的變更</translation>
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been cleaned</source>
      <translation>清潔滾輪後將掃描計數重設為 0</translation>
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been replaced</source>
      <translation>更換滾輪後將掃描計數重設為 0</translation>
    </message>
    <message>
      <source>Reset the scan count to zero</source>
      <translation>將掃描計數重設為零</translation>
    </message>
    <message>
      <source>Display a notification when it is time to clean or replace the rollers</source>
      <translation>需要清潔或更換滾輪時顯示通知</translation>
    </message>
    <message>
      <source>You need administrative privileges to reset this counter</source>
      <translation>需要系統管理員權限才能重設此計數器</translation>
    </message>
    <message>
      <source>You need administrative privileges to update scanner firmware</source>
      <translation>需要系統管理員權限才能更新掃描器韌體</translation>
    </message>
    <message>
      <source>If the scanner's firmware version is out of date, click this button to update the scanner</source>
      <translation>如果掃描器的韌體版本過舊，請按一下此按鈕更新掃描器</translation>
    </message>
    <message>
      <source>No connection with device</source>
      <translation>未與裝置連線</translation>
    </message>
    <message>
      <source>The scanner is in use by another application.</source>
      <translation>掃描器正由其他應用程式使用。</translation>
    </message>
    <message>
      <source>After you have replaced the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation>更換滾輪後，請按一下「%1」計數器旁的重設按鈕，將滾輪掃描計數重設為 0。按下重設按鈕後將不再顯示此訊息。</translation>
    </message>
    <message>
      <source>The rollers need to be cleaned</source>
      <translation>需要清潔滾輪</translation>
    </message>
    <message>
      <source>After you have cleaned the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation>清潔滾輪後，請按一下「%1」計數器旁的重設按鈕，將滾輪掃描計數重設為 0。按下重設按鈕後將不再顯示此訊息。</translation>
    </message>
    <message>
      <source>The rollers need to be replaced</source>
      <translation>需要更換滾輪</translation>
    </message>
    <message>
      <source>This option is not available with the current settings</source>
      <translation>目前的設定下無法使用此選項</translation>
    </message>
    <message>
      <source>This option cannot be changed</source>
      <translation>此選項無法變更</translation>
    </message>
    <message>
      <source>This option cannot be adjusted</source>
      <translation>此選項無法調整</translation>
    </message>
    <message>
      <source>Detect when more than one item is being fed through at a single time</source>
      <translation>偵測是否同時送入多張紙</translation>
    </message>
    <message>
      <source>Deselect "Long document" to enable this option</source>
      <translation>取消選取「長文件」以啟用此選項</translation>
    </message>
    <message>
      <source>This option is always turned on</source>
      <translation>此選項永遠開啟</translation>
    </message>
    <message>
      <source>This option is always turned off</source>
      <translation>此選項永遠關閉</translation>
    </message>
    <message>
      <source>Select "%1" to enable this option</source>
      <translation>選取「%1」以啟用此選項</translation>
    </message>
    <message>
      <source>Fine-tune the sensitivity level for the double-feed sensor(s)</source>
      <translation>微調重疊進紙感應器的靈敏度</translation>
    </message>
    <message>
      <source>At least one sensor must be enabled</source>
      <translation>至少必須啟用一個感應器</translation>
    </message>
    <message>
      <source>Stop the scan if a stapled page is being scanned</source>
      <translation>掃描到裝訂頁面時停止掃描</translation>
    </message>
    <message>
      <source>Select the document type.&lt;br/&gt;"Delicate" will reduce the document feeder speed to protect fragile documents.</source>
      <translation>選取文件類型。&lt;br/&gt;「易損」會降低送紙器速度以保護易損文件。</translation>
    </message>
    <message>
      <source>You must have at least one sensor checked when double-feed detection is turned on</source>
      <translation>開啟重疊進紙偵測時至少必須勾選一個感應器</translation>
    </message>
    <message>
      <source>in</source>
      <translation>英吋</translation>
    </message>
    <message>
      <source>cm</source>
      <translation>公分</translation>
    </message>
    <message>
      <source>mm</source>
      <translation>公釐</translation>
    </message>
    <message>
      <source>px</source>
      <translation>像素</translation>
    </message>
    <message>
      <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
      <translation>只有從 Windows 控制台開啟掃描器內容視窗時才能變更此選項</translation>
    </message>
    <message>
      <source>Print the text format template in this panel onto the pages being scanned</source>
      <translation>將此面板中的文字格式範本列印在掃描的頁面上</translation>
    </message>
    <message>
      <source>Print current date</source>
      <translation>列印目前日期</translation>
    </message>
    <message>
      <source>Print current time</source>
      <translation>列印目前時間</translation>
    </message>
    <message>
      <source>Print counter value</source>
      <translation>列印計數器值</translation>
    </message>
    <message>
      <source>Select on which page you want to print</source>
      <translation>選取要列印的頁面</translation>
    </message>
    <message>
      <source>Select the direction you want the text printed on the page</source>
      <translation>選取文字在頁面上的列印方向</translation>
    </message>
    <message>
      <source>Select date separator</source>
      <translation>選取日期分隔符號</translation>
    </message>
    <message>
      <source>Select time separator</source>
      <translation>選取時間分隔符號</translation>
    </message>
    <message>
      <source>Print the characters in fixed font</source>
      <translation>以等寬字型列印字元</translation>
    </message>
    <message>
      <source>Clean imprinter head</source>
      <translation>清潔印字頭</translation>
    </message>
    <message>
      <source>Print the characters in different font style</source>
      <translation>以不同的字型樣式列印字元</translation>
    </message>
    <message>
      <source>Input the number of digits or spaces to be used in the counting number string</source>
      <translation>輸入計數數字串使用的位數或空格數</translation>
    </message>
    <message>
      <source>Input the number at which you want the count to start</source>
      <translation>輸入計數的起始數字</translation>
    </message>
    <message>
      <source>Set the vertical position where you want printing to start.&lt;br/&gt;The horizontal position can only be set on the imprinter unit manually.</source>
      <translation>設定開始列印的垂直位置。&lt;br/&gt;水平位置只能在印字單元上手動設定。</translation>
    </message>
    <message>
      <source>Select the type of imprinter you want to use.</source>
      <translation>選取要使用的印字器類型。</translation>
    </message>
    <message>
      <source>&lt;br/&gt;The post-imprinter prints on the front side of the page, after the scan.</source>
      <translation>&lt;br/&gt;後印字器在掃描後列印於頁面正面。</translation>
    </message>
    <message>
      <source>Input the text you want printed on the page.&lt;br/&gt;Please launch the software help file for a list of supported characters.</source>
      <translation>輸入要列印在頁面上的文字。&lt;br/&gt;請開啟軟體說明檔查看支援的字元清單。</translation>
    </message>
    <message>
      <source>Select a token to be added to the text template box at the current cursor position.&lt;br/&gt;You can add up to 3 tokens.</source>
      <translation>選取一個標記，加入文字範本方塊中目前的游標位置。&lt;br/&gt;最多可加入 3 個標記。</translation>
    </message>
    <message>
      <source>View a preview of approximately how the printed text will appear on the page</source>
      <translation>預覽列印文字在頁面上的大致效果</translation>
    </message>
    <message>
      <source>The imprinter text may not contain the backtick (`) or non-printable ASCII characters</source>
      <translation>印字文字不可包含反引號 (`) 或無法列印的 ASCII 字元</translation>
    </message>
    <message>
      <source>Maximum allowed tokens are %1</source>
      <translation>最多允許 %1 個標記</translation>
    </message>
    <message>
      <source>The string cannot be longer than %1 characters</source>
      <translation>字串不可超過 %1 個字元</translation>
    </message>
    <message>
      <source>This is approximately how the printed text will appear on the page. The horizontal position may move the printed text farther away from the page corner.&lt;br/&gt;The printed values for the template tokens will not match this preview.</source>
      <translation>這是列印文字在頁面上的大致效果。水平位置可能會讓列印文字離頁角更遠。&lt;br/&gt;範本標記的列印值與此預覽不同。</translation>
    </message>
    <message>
      <source>{FN} - Scanner friendly name</source>
      <translation>{FN} - 掃描器易記名稱</translation>
    </message>
    <message>
      <source>Scanner friendly name (e.g. Norvy Q480 Scanner)</source>
      <translation>掃描器易記名稱（例如 Norvy Q480 Scanner）</translation>
    </message>
    <message>
      <source>{User} - User name</source>
      <translation>{User} - 使用者名稱</translation>
    </message>
    <message>
      <source>User name (e.g. Guest)</source>
      <translation>使用者名稱（例如 Guest）</translation>
    </message>
    <message>
      <source>{Mach} - Computer name</source>
      <translation>{Mach} - 電腦名稱</translation>
    </message>
    <message>
      <source>Computer name (e.g. Reception)</source>
      <translation>電腦名稱（例如 Reception）</translation>
    </message>
    <message>
      <source>&amp;Imprinter</source>
      <translation>印字器(&amp;I)</translation>
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation>後印字器</translation>
    </message>
    <message>
      <source>Pre-imprinter</source>
      <translation>前印字器</translation>
    </message>
    <message>
      <source>HW IP</source>
      <translation>硬體影像處理</translation>
    </message>
    <message>
      <source>The setting was not changed.</source>
      <translation>設定未變更。</translation>
    </message>
    <message>
      <source>The counter was not reset.</source>
      <translation>計數器未重設。</translation>
    </message>
    <message>
      <source>The connection with the scanner was lost. Close this window and open it again.</source>
      <translation>與掃描器的連線已中斷。請關閉此視窗並重新開啟。</translation>
    </message>
    <message>
      <source>The scanner service is busy. Try again later.</source>
      <translation>掃描器服務忙碌中。請稍後再試。</translation>
    </message>
    <message>
      <source>The settings could not be saved to %1.</source>
      <translation>無法將設定儲存至 %1。</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanel</name>
    <message>
      <source>Firmware version:</source>
      <translation>韌體版本：</translation>
    </message>
    <message>
      <source>X.X</source>
      <translation>X.X</translation>
    </message>
    <message>
      <source>Serial number:</source>
      <translation>序號：</translation>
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
      <translation>驅動程式版本：</translation>
    </message>
    <message>
      <source>X, X, X, XXXX</source>
      <translation>X, X, X, XXXX</translation>
    </message>
    <message>
      <source>First scan on:</source>
      <translation>首次掃描日期：</translation>
    </message>
    <message>
      <source>XXXX XX XX</source>
      <translation>XXXX XX XX</translation>
    </message>
    <message>
      <source>Feed roller count:</source>
      <translation>進紙滾輪計數：</translation>
    </message>
    <message>
      <source>X</source>
      <translation>X</translation>
    </message>
    <message>
      <source>Separation roller count:</source>
      <translation>分離滾輪計數：</translation>
    </message>
    <message>
      <source>XXXX</source>
      <translation>XXXX</translation>
    </message>
    <message>
      <source>Pick-up roller count:</source>
      <translation>取紙滾輪計數：</translation>
    </message>
    <message>
      <source>Count since last cleaned:</source>
      <translation>上次清潔後的計數：</translation>
    </message>
    <message>
      <source>Total number of pages scanned:</source>
      <translation>掃描頁面總數：</translation>
    </message>
    <message>
      <source>From ADF (simplex):</source>
      <translation>來自 ADF（單面）：</translation>
    </message>
    <message>
      <source>From ADF (duplex):</source>
      <translation>來自 ADF（雙面）：</translation>
    </message>
    <message>
      <source>Multifeed:</source>
      <translation>重疊進紙：</translation>
    </message>
    <message>
      <source>Jam:</source>
      <translation>夾紙：</translation>
    </message>
    <message>
      <source>&amp;Show maintenance reminders</source>
      <translation>顯示維護提醒(&amp;S)</translation>
    </message>
    <message>
      <source>Check for &amp;firmware update</source>
      <translation>檢查韌體更新(&amp;F)</translation>
    </message>
    <message>
      <source>Update</source>
      <translation>更新</translation>
    </message>
    <message>
      <source>Tray position:</source>
      <translation>紙匣位置：</translation>
    </message>
    <message>
      <source>Power settings</source>
      <translation>電源設定</translation>
    </message>
    <message>
      <source>&amp;Sleep mode:</source>
      <translation>睡眠模式(&amp;S)：</translation>
    </message>
    <message>
      <source> minute(s)</source>
      <translation> 分鐘</translation>
    </message>
    <message>
      <source>&amp;Power off:</source>
      <translation>關機(&amp;P)：</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanelHWIP</name>
    <message>
      <source>Select to enable this option in hardware image processing</source>
      <translation>選取以在硬體影像處理中啟用此選項</translation>
    </message>
    <message>
      <source>Reduce moiré</source>
      <translation>減少摩爾紋</translation>
    </message>
    <message>
      <source>Crop to original &amp;&amp; Straighten image</source>
      <translation>裁切至原稿 &amp;&amp; 校正影像</translation>
    </message>
    <message>
      <source>Rotate image</source>
      <translation>旋轉影像</translation>
    </message>
    <message>
      <source>Skip blank originals</source>
      <translation>略過空白原稿</translation>
    </message>
    <message>
      <source>Filter</source>
      <translation>濾鏡</translation>
    </message>
    <message>
      <source>Bit depth reduction</source>
      <translation>位元深度縮減</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleDocPanel</name>
    <message>
      <source>&amp;Document handling:</source>
      <translation>文件處理(&amp;D)：</translation>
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
      <translation>偵測裝訂文件(&amp;S)</translation>
    </message>
    <message>
      <source>&amp;Detect double feeds</source>
      <translation>偵測重疊進紙(&amp;D)</translation>
    </message>
    <message>
      <source>S&amp;ensitivity:</source>
      <translation>靈敏度(&amp;E)：</translation>
    </message>
    <message>
      <source>Normal</source>
      <translation>一般</translation>
    </message>
    <message>
      <source>Delicate</source>
      <translation>易損</translation>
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
      <translation>感應器(&amp;N)：</translation>
    </message>
    <message>
      <source>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
      <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;協助我為這些選項選擇值&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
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
      <translation>後印字器</translation>
    </message>
    <message>
      <source>Clean</source>
      <translation>清潔</translation>
    </message>
    <message>
      <source>Remaining ink:</source>
      <translation>剩餘墨水：</translation>
    </message>
    <message>
      <source>0.00%</source>
      <translation>0.00%</translation>
    </message>
    <message>
      <source>&amp;Text format template:</source>
      <translation>文字格式範本(&amp;T)：</translation>
    </message>
    <message>
      <source>Date</source>
      <translation>日期</translation>
    </message>
    <message>
      <source>Time</source>
      <translation>時間</translation>
    </message>
    <message>
      <source>Text to be printed</source>
      <translation>要列印的文字</translation>
    </message>
    <message>
      <source>Counter</source>
      <translation>計數器</translation>
    </message>
    <message>
      <source>&amp;Tokens</source>
      <translation>標記(&amp;T)</translation>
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
      <translation>堆疊向下</translation>
    </message>
    <message>
      <source>Upward</source>
      <translation>向上</translation>
    </message>
    <message>
      <source>Stacked upward</source>
      <translation>堆疊向上</translation>
    </message>
    <message>
      <source>&amp;Font:</source>
      <translation>字型(&amp;F)：</translation>
    </message>
    <message>
      <source>Normal</source>
      <translation>一般</translation>
    </message>
    <message>
      <source>Bold</source>
      <translation>粗體</translation>
    </message>
    <message>
      <source>Underline</source>
      <translation>底線</translation>
    </message>
    <message>
      <source>Double</source>
      <translation>雙倍</translation>
    </message>
    <message>
      <source>&amp;Fixed width</source>
      <translation>固定寬度(&amp;F)</translation>
    </message>
    <message>
      <source>&amp;Print on:</source>
      <translation>列印於(&amp;P)：</translation>
    </message>
    <message>
      <source>First page</source>
      <translation>第一頁</translation>
    </message>
    <message>
      <source>All pages</source>
      <translation>所有頁面</translation>
    </message>
    <message>
      <source>&amp;Counters</source>
      <translation>計數器(&amp;C)</translation>
    </message>
    <message>
      <source>&amp;Counter digits:</source>
      <translation>計數器位數(&amp;C)：</translation>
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
      <translation>日期和時間(&amp;D)</translation>
    </message>
    <message>
      <source>&amp;Date separator:</source>
      <translation>日期分隔符號(&amp;D)：</translation>
    </message>
    <message>
      <source>None</source>
      <translation>無</translation>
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
      <translation>時間分隔符號(&amp;T)：</translation>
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
      <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_impr_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;協助我為這些選項選擇值&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
  </context>
</TS>
