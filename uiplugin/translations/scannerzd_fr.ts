<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
  <context>
    <name>NQScannerQTModule</name>
    <message>
      <source>Error Occurred</source>
      <translation>Une erreur s'est produite</translation>
    </message>
    <message>
      <source>Never</source>
      <translation>Jamais</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Save any changes in the sleep mode field</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Reset to the default sleep mode timeout</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>This value cannot be adjusted</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>This value cannot be set</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>This value cannot be reset</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Save any changes in the power off field</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Reset to the default power off timeout</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>The scanner will automatically raise the tray during scanning,&lt;BR&gt;but if you regularly scan small batches of paper,&lt;BR&gt;you may want to keep the input tray higher to save time adjusting the height automatically while scanning.</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Save any changes in the tray position field</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been cleaned</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been replaced</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Reset the scan count to zero</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Display a notification when it is time to clean or replace the rollers</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>You need administrative privileges to reset this counter</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>You need administrative privileges to update scanner firmware</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>If the scanner's firmware version is out of date, click this button to update the scanner</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>No connection with device</source>
      <translation>Aucune connexion avec le périphérique</translation>
    </message>
    <message>
      <source>The scanner is in use by another application.</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>After you have replaced the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>The rollers need to be cleaned</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>After you have cleaned the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>The rollers need to be replaced</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>This option is not available with the current settings</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>This option cannot be changed</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>This option cannot be adjusted</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Detect when more than one item is being fed through at a single time</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Deselect "Long document" to enable this option</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>This option is always turned on</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>This option is always turned off</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Select "%1" to enable this option</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Fine-tune the sensitivity level for the double-feed sensor(s)</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>At least one sensor must be enabled</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Stop the scan if a stapled page is being scanned</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Select the document type.&lt;br/&gt;"Delicate" will reduce the document feeder speed to protect fragile documents.</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>You must have at least one sensor checked when double-feed detection is turned on</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>in</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>cm</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>mm</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>px</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Print the text format template in this panel onto the pages being scanned</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Print current date</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Print current time</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Print counter value</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Select on which page you want to print</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Select the direction you want the text printed on the page</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Select date separator</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Select time separator</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Print the characters in fixed font</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Clean imprinter head</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Print the characters in different font style</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Input the number of digits or spaces to be used in the counting number string</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Input the number at which you want the count to start</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Set the vertical position where you want printing to start.&lt;br/&gt;The horizontal position can only be set on the imprinter unit manually.</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Select the type of imprinter you want to use.</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&lt;br/&gt;The post-imprinter prints on the front side of the page, after the scan.</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Input the text you want printed on the page.&lt;br/&gt;Please launch the software help file for a list of supported characters.</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Select a token to be added to the text template box at the current cursor position.&lt;br/&gt;You can add up to 3 tokens.</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>View a preview of approximately how the printed text will appear on the page</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>The imprinter text may not contain the backtick (`) or non-printable ASCII characters</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Maximum allowed tokens are %1</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>The string cannot be longer than %1 characters</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>This is approximately how the printed text will appear on the page. The horizontal position may move the printed text farther away from the page corner.&lt;br/&gt;The printed values for the template tokens will not match this preview.</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>{FN} - Scanner friendly name</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Scanner friendly name (e.g. Norvy Q480 Scanner)</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>{User} - User name</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>User name (e.g. Guest)</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>{Mach} - Computer name</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Computer name (e.g. Reception)</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&amp;Imprinter</source>
      <translation>&amp;Imprimante</translation>
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&lt;br/&gt;The post-imprinter prints on the back side of the page, after the scan.</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>HW IP</source>
      <translation>Traitement matériel</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanel</name>
    <message>
      <source>Firmware version:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>X.X</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Serial number:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>XXXXXXXXXXXXXXXXXXXXXXX</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>LLD version:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>X, XXXX, X, XX</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Driver version:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>X, X, X, XXXX</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>First scan on:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>XXXX XX XX</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Feed roller count:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>X</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Separation roller count:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>XXXX</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Pick-up roller count:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Count since last cleaned:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Total number of pages scanned:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>From ADF (simplex):</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>From ADF (duplex):</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Multifeed:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Jam:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&amp;Show maintenance reminders</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Check for &amp;firmware update</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Update</source>
      <translation>Mettre à jour</translation>
    </message>
    <message>
      <source>Tray position:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Power settings</source>
      <translation>Paramètres d'alimentation</translation>
    </message>
    <message>
      <source>&amp;Sleep mode:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source> minute(s)</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&amp;Power off:</source>
      <translation type="unfinished" />
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanelHWIP</name>
    <message>
      <source>Select to enable this option in hardware image processing</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Reduce moiré</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Crop to original &amp;&amp; Straighten image</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Rotate image</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Skip blank originals</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Filter</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Bit depth reduction</source>
      <translation type="unfinished" />
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleDocPanel</name>
    <message>
      <source>&amp;Document handling:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Left</source>
      <translation>Gauche</translation>
    </message>
    <message>
      <source>Center</source>
      <translation>Centre</translation>
    </message>
    <message>
      <source>Right</source>
      <translation>Droite</translation>
    </message>
    <message>
      <source>Detect &amp;stapled documents</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&amp;Detect double feeds</source>
      <translation>&amp;Détecter les doubles alimentations</translation>
    </message>
    <message>
      <source>S&amp;ensitivity:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Normal</source>
      <translation>Normal</translation>
    </message>
    <message>
      <source>Delicate</source>
      <translation>Fragile</translation>
    </message>
    <message>
      <source>Low</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>High</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Se&amp;nsors:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
      <translation type="unfinished" />
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleImprPanel</name>
    <message>
      <source>Use imprinter</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Pre-imprinter</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Clean</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Remaining ink:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>0.00%</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&amp;Text format template:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Date</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Time</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Text to be printed</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Counter</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&amp;Tokens</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&amp;Orientation:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Downward</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Stacked downward</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Upward</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Stacked upward</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&amp;Font:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Normal</source>
      <translation>Normal</translation>
    </message>
    <message>
      <source>Bold</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Underline</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Double</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&amp;Fixed width</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&amp;Print on:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>First page</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>All pages</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&amp;Counters</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&amp;Counter digits:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source> digit(s)</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&amp;Start at:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&amp;Date and time</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&amp;Date separator:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>None</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>/</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>-</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>,</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>.</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Space</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&amp;Time Separator:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&amp;Vertical start position:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>0.0 in</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>10.6 in</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>888.8 mm</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_impr_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
      <translation type="unfinished" />
    </message>
  </context>
</TS>
