<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
  <context>
    <name>NQScannerQTModule</name>
    <message>
      <source>Error Occurred</source>
      <translation>Error Occurred</translation>
    </message>
    <message>
      <source>Never</source>
      <translation>Never</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
      <translation>Input the number of minutes you want the scanner to wait before it goes into sleep mode</translation>
    </message>
    <message>
      <source>Save any changes in the sleep mode field</source>
      <translation>Save any changes in the sleep mode field</translation>
    </message>
    <message>
      <source>Reset to the default sleep mode timeout</source>
      <translation>Reset to the default sleep mode timeout</translation>
    </message>
    <message>
      <source>This value cannot be adjusted</source>
      <translation>This value cannot be adjusted</translation>
    </message>
    <message>
      <source>This value cannot be set</source>
      <translation>This value cannot be set</translation>
    </message>
    <message>
      <source>This value cannot be reset</source>
      <translation>This value cannot be reset</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
      <translation>Input the number of minutes you want the scanner to wait before it turns itself off</translation>
    </message>
    <message>
      <source>Save any changes in the power off field</source>
      <translation>Save any changes in the power off field</translation>
    </message>
    <message>
      <source>Reset to the default power off timeout</source>
      <translation>Reset to the default power off timeout</translation>
    </message>
    <message>
      <source>The scanner will automatically raise the tray during scanning,&lt;BR&gt;but if you regularly scan small batches of paper,&lt;BR&gt;you may want to keep the input tray higher to save time adjusting the height automatically while scanning.</source>
      <translation>The scanner will automatically raise the tray during scanning,&lt;BR&gt;but if you regularly scan small batches of paper,&lt;BR&gt;you may want to keep the input tray higher to save time adjusting the height automatically while scanning.</translation>
    </message>
    <message>
      <source>Save any changes in the tray position field</source>
      <translation>Save any changes in the tray position field</translation>
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been cleaned</source>
      <translation>Reset the scan count back to 0 after the rollers have been cleaned</translation>
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been replaced</source>
      <translation>Reset the scan count back to 0 after the rollers have been replaced</translation>
    </message>
    <message>
      <source>Reset the scan count to zero</source>
      <translation>Reset the scan count to zero</translation>
    </message>
    <message>
      <source>Display a notification when it is time to clean or replace the rollers</source>
      <translation>Display a notification when it is time to clean or replace the rollers</translation>
    </message>
    <message>
      <source>You need administrative privileges to reset this counter</source>
      <translation>You need administrative privileges to reset this counter</translation>
    </message>
    <message>
      <source>You need administrative privileges to update scanner firmware</source>
      <translation>You need administrative privileges to update scanner firmware</translation>
    </message>
    <message>
      <source>If the scanner's firmware version is out of date, click this button to update the scanner</source>
      <translation>If the scanner's firmware version is out of date, click this button to update the scanner</translation>
    </message>
    <message>
      <source>No connection with device</source>
      <translation>No connection with device</translation>
    </message>
    <message>
      <source>The scanner is in use by another application.</source>
      <translation>The scanner is in use by another application.</translation>
    </message>
    <message>
      <source>After you have replaced the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation>After you have replaced the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</translation>
    </message>
    <message>
      <source>The rollers need to be cleaned</source>
      <translation>The rollers need to be cleaned</translation>
    </message>
    <message>
      <source>After you have cleaned the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation>After you have cleaned the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</translation>
    </message>
    <message>
      <source>The rollers need to be replaced</source>
      <translation>The rollers need to be replaced</translation>
    </message>
    <message>
      <source>This option is not available with the current settings</source>
      <translation>This option is not available with the current settings</translation>
    </message>
    <message>
      <source>This option cannot be changed</source>
      <translation>This option cannot be changed</translation>
    </message>
    <message>
      <source>This option cannot be adjusted</source>
      <translation>This option cannot be adjusted</translation>
    </message>
    <message>
      <source>Detect when more than one item is being fed through at a single time</source>
      <translation>Detect when more than one item is being fed through at a single time</translation>
    </message>
    <message>
      <source>Deselect "Long document" to enable this option</source>
      <translation>Deselect "Long document" to enable this option</translation>
    </message>
    <message>
      <source>This option is always turned on</source>
      <translation>This option is always turned on</translation>
    </message>
    <message>
      <source>This option is always turned off</source>
      <translation>This option is always turned off</translation>
    </message>
    <message>
      <source>Select "%1" to enable this option</source>
      <translation>Select "%1" to enable this option</translation>
    </message>
    <message>
      <source>Fine-tune the sensitivity level for the double-feed sensor(s)</source>
      <translation>Fine-tune the sensitivity level for the double-feed sensor(s)</translation>
    </message>
    <message>
      <source>At least one sensor must be enabled</source>
      <translation>At least one sensor must be enabled</translation>
    </message>
    <message>
      <source>Stop the scan if a stapled page is being scanned</source>
      <translation>Stop the scan if a stapled page is being scanned</translation>
    </message>
    <message>
      <source>Select the document type.&lt;br/&gt;"Delicate" will reduce the document feeder speed to protect fragile documents.</source>
      <translation>Select the document type.&lt;br/&gt;"Delicate" will reduce the document feeder speed to protect fragile documents.</translation>
    </message>
    <message>
      <source>You must have at least one sensor checked when double-feed detection is turned on</source>
      <translation>You must have at least one sensor checked when double-feed detection is turned on</translation>
    </message>
    <message>
      <source>in</source>
      <translation>in</translation>
    </message>
    <message>
      <source>cm</source>
      <translation>cm</translation>
    </message>
    <message>
      <source>mm</source>
      <translation>mm</translation>
    </message>
    <message>
      <source>px</source>
      <translation>px</translation>
    </message>
    <message>
      <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
      <translation>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</translation>
    </message>
    <message>
      <source>Print the text format template in this panel onto the pages being scanned</source>
      <translation>Print the text format template in this panel onto the pages being scanned</translation>
    </message>
    <message>
      <source>Print current date</source>
      <translation>Print current date</translation>
    </message>
    <message>
      <source>Print current time</source>
      <translation>Print current time</translation>
    </message>
    <message>
      <source>Print counter value</source>
      <translation>Print counter value</translation>
    </message>
    <message>
      <source>Select on which page you want to print</source>
      <translation>Select on which page you want to print</translation>
    </message>
    <message>
      <source>Select the direction you want the text printed on the page</source>
      <translation>Select the direction you want the text printed on the page</translation>
    </message>
    <message>
      <source>Select date separator</source>
      <translation>Select date separator</translation>
    </message>
    <message>
      <source>Select time separator</source>
      <translation>Select time separator</translation>
    </message>
    <message>
      <source>Print the characters in fixed font</source>
      <translation>Print the characters in fixed font</translation>
    </message>
    <message>
      <source>Clean imprinter head</source>
      <translation>Clean imprinter head</translation>
    </message>
    <message>
      <source>Print the characters in different font style</source>
      <translation>Print the characters in different font style</translation>
    </message>
    <message>
      <source>Input the number of digits or spaces to be used in the counting number string</source>
      <translation>Input the number of digits or spaces to be used in the counting number string</translation>
    </message>
    <message>
      <source>Input the number at which you want the count to start</source>
      <translation>Input the number at which you want the count to start</translation>
    </message>
    <message>
      <source>Set the vertical position where you want printing to start.&lt;br/&gt;The horizontal position can only be set on the imprinter unit manually.</source>
      <translation>Set the vertical position where you want printing to start.&lt;br/&gt;The horizontal position can only be set on the imprinter unit manually.</translation>
    </message>
    <message>
      <source>Select the type of imprinter you want to use.</source>
      <translation>Select the type of imprinter you want to use.</translation>
    </message>
    <message>
      <source>&lt;br/&gt;The post-imprinter prints on the front side of the page, after the scan.</source>
      <translation>&lt;br/&gt;The post-imprinter prints on the front side of the page, after the scan.</translation>
    </message>
    <message>
      <source>Input the text you want printed on the page.&lt;br/&gt;Please launch the software help file for a list of supported characters.</source>
      <translation>Input the text you want printed on the page.&lt;br/&gt;Please launch the software help file for a list of supported characters.</translation>
    </message>
    <message>
      <source>Select a token to be added to the text template box at the current cursor position.&lt;br/&gt;You can add up to 3 tokens.</source>
      <translation>Select a token to be added to the text template box at the current cursor position.&lt;br/&gt;You can add up to 3 tokens.</translation>
    </message>
    <message>
      <source>View a preview of approximately how the printed text will appear on the page</source>
      <translation>View a preview of approximately how the printed text will appear on the page</translation>
    </message>
    <message>
      <source>The imprinter text may not contain the backtick (`) or non-printable ASCII characters</source>
      <translation>The imprinter text may not contain the backtick (`) or non-printable ASCII characters</translation>
    </message>
    <message>
      <source>Maximum allowed tokens are %1</source>
      <translation>Maximum allowed tokens are %1</translation>
    </message>
    <message>
      <source>The string cannot be longer than %1 characters</source>
      <translation>The string cannot be longer than %1 characters</translation>
    </message>
    <message>
      <source>This is approximately how the printed text will appear on the page. The horizontal position may move the printed text farther away from the page corner.&lt;br/&gt;The printed values for the template tokens will not match this preview.</source>
      <translation>This is approximately how the printed text will appear on the page. The horizontal position may move the printed text farther away from the page corner.&lt;br/&gt;The printed values for the template tokens will not match this preview.</translation>
    </message>
    <message>
      <source>{FN} - Scanner friendly name</source>
      <translation>{FN} - Scanner friendly name</translation>
    </message>
    <message>
      <source>Scanner friendly name (e.g. Norvy Q480 Scanner)</source>
      <translation>Scanner friendly name (e.g. Norvy Q480 Scanner)</translation>
    </message>
    <message>
      <source>{User} - User name</source>
      <translation>{User} - User name</translation>
    </message>
    <message>
      <source>User name (e.g. Guest)</source>
      <translation>User name (e.g. Guest)</translation>
    </message>
    <message>
      <source>{Mach} - Computer name</source>
      <translation>{Mach} - Computer name</translation>
    </message>
    <message>
      <source>Computer name (e.g. Reception)</source>
      <translation>Computer name (e.g. Reception)</translation>
    </message>
    <message>
      <source>&amp;Imprinter</source>
      <translation>&amp;Imprinter</translation>
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation>Post-imprinter</translation>
    </message>
    <message>
      <source>Pre-imprinter</source>
      <translation>Pre-imprinter</translation>
    </message>
    <message>
      <source>HW IP</source>
      <translation>HW IP</translation>
    </message>
    <message>
      <source>The setting was not changed.</source>
      <translation>The setting was not changed.</translation>
    </message>
    <message>
      <source>The counter was not reset.</source>
      <translation>The counter was not reset.</translation>
    </message>
    <message>
      <source>The connection with the scanner was lost. Close this window and open it again.</source>
      <translation>The connection with the scanner was lost. Close this window and open it again.</translation>
    </message>
    <message>
      <source>The scanner service is busy. Try again later.</source>
      <translation>The scanner service is busy. Try again later.</translation>
    </message>
    <message>
      <source>The settings could not be saved to %1.</source>
      <translation>The settings could not be saved to %1.</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanel</name>
    <message>
      <source>Firmware version:</source>
      <translation>Firmware version:</translation>
    </message>
    <message>
      <source>X.X</source>
      <translation>X.X</translation>
    </message>
    <message>
      <source>Serial number:</source>
      <translation>Serial number:</translation>
    </message>
    <message>
      <source>XXXXXXXXXXXXXXXXXXXXXXX</source>
      <translation>XXXXXXXXXXXXXXXXXXXXXXX</translation>
    </message>
    <message>
      <source>LLD version:</source>
      <translation>LLD version:</translation>
    </message>
    <message>
      <source>X, XXXX, X, XX</source>
      <translation>X, XXXX, X, XX</translation>
    </message>
    <message>
      <source>Driver version:</source>
      <translation>Driver version:</translation>
    </message>
    <message>
      <source>X, X, X, XXXX</source>
      <translation>X, X, X, XXXX</translation>
    </message>
    <message>
      <source>First scan on:</source>
      <translation>First scan on:</translation>
    </message>
    <message>
      <source>XXXX XX XX</source>
      <translation>XXXX XX XX</translation>
    </message>
    <message>
      <source>Feed roller count:</source>
      <translation>Feed roller count:</translation>
    </message>
    <message>
      <source>X</source>
      <translation>X</translation>
    </message>
    <message>
      <source>Separation roller count:</source>
      <translation>Separation roller count:</translation>
    </message>
    <message>
      <source>XXXX</source>
      <translation>XXXX</translation>
    </message>
    <message>
      <source>Pick-up roller count:</source>
      <translation>Pick-up roller count:</translation>
    </message>
    <message>
      <source>Count since last cleaned:</source>
      <translation>Count since last cleaned:</translation>
    </message>
    <message>
      <source>Total number of pages scanned:</source>
      <translation>Total number of pages scanned:</translation>
    </message>
    <message>
      <source>From ADF (simplex):</source>
      <translation>From ADF (simplex):</translation>
    </message>
    <message>
      <source>From ADF (duplex):</source>
      <translation>From ADF (duplex):</translation>
    </message>
    <message>
      <source>Multifeed:</source>
      <translation>Multifeed:</translation>
    </message>
    <message>
      <source>Jam:</source>
      <translation>Jam:</translation>
    </message>
    <message>
      <source>&amp;Show maintenance reminders</source>
      <translation>&amp;Show maintenance reminders</translation>
    </message>
    <message>
      <source>Check for &amp;firmware update</source>
      <translation>Check for &amp;firmware update</translation>
    </message>
    <message>
      <source>Update</source>
      <translation>Update</translation>
    </message>
    <message>
      <source>Tray position:</source>
      <translation>Tray position:</translation>
    </message>
    <message>
      <source>Power settings</source>
      <translation>Power settings</translation>
    </message>
    <message>
      <source>&amp;Sleep mode:</source>
      <translation>&amp;Sleep mode:</translation>
    </message>
    <message>
      <source> minute(s)</source>
      <translation> minute(s)</translation>
    </message>
    <message>
      <source>&amp;Power off:</source>
      <translation>&amp;Power off:</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanelHWIP</name>
    <message>
      <source>Select to enable this option in hardware image processing</source>
      <translation>Select to enable this option in hardware image processing</translation>
    </message>
    <message>
      <source>Reduce moiré</source>
      <translation>Reduce moiré</translation>
    </message>
    <message>
      <source>Crop to original &amp;&amp; Straighten image</source>
      <translation>Crop to original &amp;&amp; Straighten image</translation>
    </message>
    <message>
      <source>Rotate image</source>
      <translation>Rotate image</translation>
    </message>
    <message>
      <source>Skip blank originals</source>
      <translation>Skip blank originals</translation>
    </message>
    <message>
      <source>Filter</source>
      <translation>Filter</translation>
    </message>
    <message>
      <source>Bit depth reduction</source>
      <translation>Bit depth reduction</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleDocPanel</name>
    <message>
      <source>&amp;Document handling:</source>
      <translation>&amp;Document handling:</translation>
    </message>
    <message>
      <source>Left</source>
      <translation>Left</translation>
    </message>
    <message>
      <source>Center</source>
      <translation>Center</translation>
    </message>
    <message>
      <source>Right</source>
      <translation>Right</translation>
    </message>
    <message>
      <source>Detect &amp;stapled documents</source>
      <translation>Detect &amp;stapled documents</translation>
    </message>
    <message>
      <source>&amp;Detect double feeds</source>
      <translation>&amp;Detect double feeds</translation>
    </message>
    <message>
      <source>S&amp;ensitivity:</source>
      <translation>S&amp;ensitivity:</translation>
    </message>
    <message>
      <source>Normal</source>
      <translation>Normal</translation>
    </message>
    <message>
      <source>Delicate</source>
      <translation>Delicate</translation>
    </message>
    <message>
      <source>Low</source>
      <translation>Low</translation>
    </message>
    <message>
      <source>High</source>
      <translation>High</translation>
    </message>
    <message>
      <source>Se&amp;nsors:</source>
      <translation>Se&amp;nsors:</translation>
    </message>
    <message>
      <source>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
      <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleImprPanel</name>
    <message>
      <source>Use imprinter</source>
      <translation>Use imprinter</translation>
    </message>
    <message>
      <source>Pre-imprinter</source>
      <translation>Pre-imprinter</translation>
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation>Post-imprinter</translation>
    </message>
    <message>
      <source>Clean</source>
      <translation>Clean</translation>
    </message>
    <message>
      <source>Remaining ink:</source>
      <translation>Remaining ink:</translation>
    </message>
    <message>
      <source>0.00%</source>
      <translation>0.00%</translation>
    </message>
    <message>
      <source>&amp;Text format template:</source>
      <translation>&amp;Text format template:</translation>
    </message>
    <message>
      <source>Date</source>
      <translation>Date</translation>
    </message>
    <message>
      <source>Time</source>
      <translation>Time</translation>
    </message>
    <message>
      <source>Text to be printed</source>
      <translation>Text to be printed</translation>
    </message>
    <message>
      <source>Counter</source>
      <translation>Counter</translation>
    </message>
    <message>
      <source>&amp;Tokens</source>
      <translation>&amp;Tokens</translation>
    </message>
    <message>
      <source>&amp;Orientation:</source>
      <translation>&amp;Orientation:</translation>
    </message>
    <message>
      <source>Downward</source>
      <translation>Downward</translation>
    </message>
    <message>
      <source>Stacked downward</source>
      <translation>Stacked downward</translation>
    </message>
    <message>
      <source>Upward</source>
      <translation>Upward</translation>
    </message>
    <message>
      <source>Stacked upward</source>
      <translation>Stacked upward</translation>
    </message>
    <message>
      <source>&amp;Font:</source>
      <translation>&amp;Font:</translation>
    </message>
    <message>
      <source>Normal</source>
      <translation>Normal</translation>
    </message>
    <message>
      <source>Bold</source>
      <translation>Bold</translation>
    </message>
    <message>
      <source>Underline</source>
      <translation>Underline</translation>
    </message>
    <message>
      <source>Double</source>
      <translation>Double</translation>
    </message>
    <message>
      <source>&amp;Fixed width</source>
      <translation>&amp;Fixed width</translation>
    </message>
    <message>
      <source>&amp;Print on:</source>
      <translation>&amp;Print on:</translation>
    </message>
    <message>
      <source>First page</source>
      <translation>First page</translation>
    </message>
    <message>
      <source>All pages</source>
      <translation>All pages</translation>
    </message>
    <message>
      <source>&amp;Counters</source>
      <translation>&amp;Counters</translation>
    </message>
    <message>
      <source>&amp;Counter digits:</source>
      <translation>&amp;Counter digits:</translation>
    </message>
    <message>
      <source> digit(s)</source>
      <translation> digit(s)</translation>
    </message>
    <message>
      <source>&amp;Start at:</source>
      <translation>&amp;Start at:</translation>
    </message>
    <message>
      <source>&amp;Date and time</source>
      <translation>&amp;Date and time</translation>
    </message>
    <message>
      <source>&amp;Date separator:</source>
      <translation>&amp;Date separator:</translation>
    </message>
    <message>
      <source>None</source>
      <translation>None</translation>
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
      <translation>Space</translation>
    </message>
    <message>
      <source>&amp;Time Separator:</source>
      <translation>&amp;Time Separator:</translation>
    </message>
    <message>
      <source>&amp;Vertical start position:</source>
      <translation>&amp;Vertical start position:</translation>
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
      <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_impr_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
  </context>
</TS>
