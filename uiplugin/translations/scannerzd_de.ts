<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
  <context>
    <name>NQScannerQTModule</name>
    <message>
      <source>Error Occurred</source>
      <translation>Fehler aufgetreten</translation>
    </message>
    <message>
      <source>Never</source>
      <translation>Nie</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
      <translation>Geben Sie ein, wie viele Minuten der Scanner wartet, bevor er in den Ruhemodus wechselt</translation>
    </message>
    <message>
      <source>Save any changes in the sleep mode field</source>
      <translation>Änderungen am Ruhemodus speichern</translation>
    </message>
    <message>
      <source>Reset to the default sleep mode timeout</source>
      <translation>Ruhemodus auf den Standardwert zurücksetzen</translation>
    </message>
    <message>
      <source>This value cannot be adjusted</source>
      <translation>Dieser Wert kann nicht angepasst werden</translation>
    </message>
    <message>
      <source>This value cannot be set</source>
      <translation>Dieser Wert kann nicht gesetzt werden</translation>
    </message>
    <message>
      <source>This value cannot be reset</source>
      <translation>Dieser Wert kann nicht zurückgesetzt werden</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
      <translation>Geben Sie ein, wie viele Minuten der Scanner wartet, bevor er sich ausschaltet</translation>
    </message>
    <message>
      <source>Save any changes in the power off field</source>
      <translation>Änderungen an der Abschaltzeit speichern</translation>
    </message>
    <message>
      <source>Reset to the default power off timeout</source>
      <translation>Abschaltzeit auf den Standardwert zurücksetzen</translation>
    </message>
    <message>
      <source>The scanner will automatically raise the tray during scanning,&lt;BR&gt;but if you regularly scan small batches of paper,&lt;BR&gt;you may want to keep the input tray higher to save time adjusting the height automatically while scanning.</source>
      <translation>Der Scanner hebt das Fach beim Scannen automatisch an,&lt;BR&gt;doch wenn Sie regelmäßig kleine Stapel scannen,&lt;BR&gt;können Sie das Einzugsfach höher halten und so Zeit für die automatische Höhenanpassung sparen.</translation>
    </message>
    <message>
      <source>Save any changes in the tray position field</source>
      <translation>Änderungen an der Fachposition speichern</translation>
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been cleaned</source>
      <translation>Zähler nach dem Reinigen der Rollen auf 0 zurücksetzen</translation>
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been replaced</source>
      <translation>Zähler nach dem Austausch der Rollen auf 0 zurücksetzen</translation>
    </message>
    <message>
      <source>Reset the scan count to zero</source>
      <translation>Zähler auf null zurücksetzen</translation>
    </message>
    <message>
      <source>Display a notification when it is time to clean or replace the rollers</source>
      <translation>Benachrichtigen, wenn die Rollen gereinigt oder ausgetauscht werden müssen</translation>
    </message>
    <message>
      <source>You need administrative privileges to reset this counter</source>
      <translation>Zum Zurücksetzen dieses Zählers sind Administratorrechte nötig</translation>
    </message>
    <message>
      <source>You need administrative privileges to update scanner firmware</source>
      <translation>Zum Aktualisieren der Firmware sind Administratorrechte nötig</translation>
    </message>
    <message>
      <source>If the scanner's firmware version is out of date, click this button to update the scanner</source>
      <translation>Ist die Firmware des Scanners veraltet, klicken Sie auf diese Schaltfläche, um den Scanner zu aktualisieren</translation>
    </message>
    <message>
      <source>No connection with device</source>
      <translation>Keine Verbindung zum Gerät</translation>
    </message>
    <message>
      <source>The scanner is in use by another application.</source>
      <translation>Der Scanner wird von einer anderen Anwendung verwendet.</translation>
    </message>
    <message>
      <source>After you have replaced the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation>Klicken Sie nach dem Austausch der Rollen auf die Schaltfläche zum Zurücksetzen neben dem Zähler „%1“, um den Scanzähler der Rollen auf 0 zu setzen. Danach wird diese Meldung nicht mehr angezeigt.</translation>
    </message>
    <message>
      <source>The rollers need to be cleaned</source>
      <translation>Die Rollen müssen gereinigt werden</translation>
    </message>
    <message>
      <source>After you have cleaned the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation>Klicken Sie nach dem Reinigen der Rollen auf die Schaltfläche zum Zurücksetzen neben dem Zähler „%1“, um den Scanzähler der Rollen auf 0 zu setzen. Danach wird diese Meldung nicht mehr angezeigt.</translation>
    </message>
    <message>
      <source>The rollers need to be replaced</source>
      <translation>Die Rollen müssen ausgetauscht werden</translation>
    </message>
    <message>
      <source>This option is not available with the current settings</source>
      <translation>Diese Option ist mit den aktuellen Einstellungen nicht verfügbar</translation>
    </message>
    <message>
      <source>This option cannot be changed</source>
      <translation>Diese Option kann nicht geändert werden</translation>
    </message>
    <message>
      <source>This option cannot be adjusted</source>
      <translation>Diese Option kann nicht angepasst werden</translation>
    </message>
    <message>
      <source>Detect when more than one item is being fed through at a single time</source>
      <translation>Erkennen, wenn mehrere Blätter gleichzeitig eingezogen werden</translation>
    </message>
    <message>
      <source>Deselect "Long document" to enable this option</source>
      <translation>Deaktivieren Sie „Langes Dokument“, um diese Option zu aktivieren</translation>
    </message>
    <message>
      <source>This option is always turned on</source>
      <translation>Diese Option ist immer eingeschaltet</translation>
    </message>
    <message>
      <source>This option is always turned off</source>
      <translation>Diese Option ist immer ausgeschaltet</translation>
    </message>
    <message>
      <source>Select "%1" to enable this option</source>
      <translation>Wählen Sie „%1“, um diese Option zu aktivieren</translation>
    </message>
    <message>
      <source>Fine-tune the sensitivity level for the double-feed sensor(s)</source>
      <translation>Die Empfindlichkeit der Doppeleinzugssensoren fein einstellen</translation>
    </message>
    <message>
      <source>At least one sensor must be enabled</source>
      <translation>Mindestens ein Sensor muss aktiv sein</translation>
    </message>
    <message>
      <source>Stop the scan if a stapled page is being scanned</source>
      <translation>Scan anhalten, wenn eine geheftete Seite erkannt wird</translation>
    </message>
    <message>
      <source>Select the document type.&lt;br/&gt;"Delicate" will reduce the document feeder speed to protect fragile documents.</source>
      <translation>Wählen Sie die Dokumentart.&lt;br/&gt;„Empfindlich“ verringert die Geschwindigkeit des Einzugs, um empfindliche Dokumente zu schonen.</translation>
    </message>
    <message>
      <source>You must have at least one sensor checked when double-feed detection is turned on</source>
      <translation>Bei eingeschalteter Doppeleinzugserkennung muss mindestens ein Sensor ausgewählt sein</translation>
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
      <translation>Diese Option kann nur geändert werden, wenn die Scannereigenschaften über die Windows-Systemsteuerung geöffnet werden</translation>
    </message>
    <message>
      <source>Print the text format template in this panel onto the pages being scanned</source>
      <translation>Die Textvorlage dieses Bereichs auf die gescannten Seiten drucken</translation>
    </message>
    <message>
      <source>Print current date</source>
      <translation>Aktuelles Datum drucken</translation>
    </message>
    <message>
      <source>Print current time</source>
      <translation>Aktuelle Uhrzeit drucken</translation>
    </message>
    <message>
      <source>Print counter value</source>
      <translation>Zählerstand drucken</translation>
    </message>
    <message>
      <source>Select on which page you want to print</source>
      <translation>Wählen Sie, auf welche Seiten gedruckt wird</translation>
    </message>
    <message>
      <source>Select the direction you want the text printed on the page</source>
      <translation>Wählen Sie die Richtung, in der der Text auf die Seite gedruckt wird</translation>
    </message>
    <message>
      <source>Select date separator</source>
      <translation>Datumstrennzeichen wählen</translation>
    </message>
    <message>
      <source>Select time separator</source>
      <translation>Zeittrennzeichen wählen</translation>
    </message>
    <message>
      <source>Print the characters in fixed font</source>
      <translation>Die Zeichen in fester Breite drucken</translation>
    </message>
    <message>
      <source>Clean imprinter head</source>
      <translation>Druckkopf reinigen</translation>
    </message>
    <message>
      <source>Print the characters in different font style</source>
      <translation>Die Zeichen in einem anderen Schriftstil drucken</translation>
    </message>
    <message>
      <source>Input the number of digits or spaces to be used in the counting number string</source>
      <translation>Geben Sie die Anzahl der Ziffern oder Leerstellen für die Zählernummer ein</translation>
    </message>
    <message>
      <source>Input the number at which you want the count to start</source>
      <translation>Geben Sie die Zahl ein, bei der die Zählung beginnen soll</translation>
    </message>
    <message>
      <source>Set the vertical position where you want printing to start.&lt;br/&gt;The horizontal position can only be set on the imprinter unit manually.</source>
      <translation>Legen Sie die vertikale Position fest, an der der Druck beginnt.&lt;br/&gt;Die horizontale Position lässt sich nur am Imprinter selbst einstellen.</translation>
    </message>
    <message>
      <source>Select the type of imprinter you want to use.</source>
      <translation>Wählen Sie den gewünschten Imprinter.</translation>
    </message>
    <message>
      <source>&lt;br/&gt;The post-imprinter prints on the front side of the page, after the scan.</source>
      <translation>&lt;br/&gt;Der Post-Imprinter bedruckt die Vorderseite der Seite nach dem Scannen.</translation>
    </message>
    <message>
      <source>Input the text you want printed on the page.&lt;br/&gt;Please launch the software help file for a list of supported characters.</source>
      <translation>Geben Sie den Text ein, der auf die Seite gedruckt werden soll.&lt;br/&gt;Die Liste der unterstützten Zeichen finden Sie in der Hilfe der Software.</translation>
    </message>
    <message>
      <source>Select a token to be added to the text template box at the current cursor position.&lt;br/&gt;You can add up to 3 tokens.</source>
      <translation>Wählen Sie ein Token, das an der Cursorposition in die Textvorlage eingefügt wird.&lt;br/&gt;Sie können bis zu 3 Token hinzufügen.</translation>
    </message>
    <message>
      <source>View a preview of approximately how the printed text will appear on the page</source>
      <translation>Eine Vorschau anzeigen, wie der gedruckte Text ungefähr auf der Seite erscheint</translation>
    </message>
    <message>
      <source>The imprinter text may not contain the backtick (`) or non-printable ASCII characters</source>
      <translation>Der Imprinter-Text darf keinen Gravis (`) und keine nicht druckbaren ASCII-Zeichen enthalten</translation>
    </message>
    <message>
      <source>Maximum allowed tokens are %1</source>
      <translation>Höchstens %1 Platzhalter sind erlaubt</translation>
    </message>
    <message>
      <source>The string cannot be longer than %1 characters</source>
      <translation>Der Text darf höchstens %1 Zeichen lang sein</translation>
    </message>
    <message>
      <source>This is approximately how the printed text will appear on the page. The horizontal position may move the printed text farther away from the page corner.&lt;br/&gt;The printed values for the template tokens will not match this preview.</source>
      <translation>So ungefähr erscheint der gedruckte Text auf der Seite. Die horizontale Position kann den Text weiter von der Seitenecke entfernen.&lt;br/&gt;Die gedruckten Werte der Token weichen von dieser Vorschau ab.</translation>
    </message>
    <message>
      <source>{FN} - Scanner friendly name</source>
      <translation>{FN} - Scannername</translation>
    </message>
    <message>
      <source>Scanner friendly name (e.g. Norvy Q480 Scanner)</source>
      <translation>Anzeigename des Scanners (z. B. Norvy Q480 Scanner)</translation>
    </message>
    <message>
      <source>{User} - User name</source>
      <translation>{User} - Benutzername</translation>
    </message>
    <message>
      <source>User name (e.g. Guest)</source>
      <translation>Benutzername (z. B. Gast)</translation>
    </message>
    <message>
      <source>{Mach} - Computer name</source>
      <translation>{Mach} - Computername</translation>
    </message>
    <message>
      <source>Computer name (e.g. Reception)</source>
      <translation>Computername (z. B. Empfang)</translation>
    </message>
    <message>
      <source>&amp;Imprinter</source>
      <translation>&amp;Imprinter</translation>
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation>Post-Imprinter</translation>
    </message>
    <message>
      <source>Pre-imprinter</source>
      <translation>Pre-Imprinter</translation>
    </message>
    <message>
      <source>HW IP</source>
      <translation>HW-Bildverarbeitung</translation>
    </message>
    <message>
      <source>The setting was not changed.</source>
      <translation>Die Einstellung wurde nicht geändert.</translation>
    </message>
    <message>
      <source>The counter was not reset.</source>
      <translation>Der Zähler wurde nicht zurückgesetzt.</translation>
    </message>
    <message>
      <source>The connection with the scanner was lost. Close this window and open it again.</source>
      <translation>Die Verbindung zum Scanner wurde unterbrochen. Schließen Sie dieses Fenster und öffnen Sie es erneut.</translation>
    </message>
    <message>
      <source>The scanner service is busy. Try again later.</source>
      <translation>Der Scannerdienst ist ausgelastet. Versuchen Sie es später erneut.</translation>
    </message>
    <message>
      <source>The settings could not be saved to %1.</source>
      <translation>Die Einstellungen konnten nicht in %1 gespeichert werden.</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanel</name>
    <message>
      <source>Firmware version:</source>
      <translation>Firmware-Version:</translation>
    </message>
    <message>
      <source>X.X</source>
      <translation>X.X</translation>
    </message>
    <message>
      <source>Serial number:</source>
      <translation>Seriennummer:</translation>
    </message>
    <message>
      <source>XXXXXXXXXXXXXXXXXXXXXXX</source>
      <translation>XXXXXXXXXXXXXXXXXXXXXXX</translation>
    </message>
    <message>
      <source>LLD version:</source>
      <translation>LLD-Version:</translation>
    </message>
    <message>
      <source>X, XXXX, X, XX</source>
      <translation>X, XXXX, X, XX</translation>
    </message>
    <message>
      <source>Driver version:</source>
      <translation>Treiberversion:</translation>
    </message>
    <message>
      <source>X, X, X, XXXX</source>
      <translation>X, X, X, XXXX</translation>
    </message>
    <message>
      <source>First scan on:</source>
      <translation>Erster Scan am:</translation>
    </message>
    <message>
      <source>XXXX XX XX</source>
      <translation>XXXX XX XX</translation>
    </message>
    <message>
      <source>Feed roller count:</source>
      <translation>Einzugsrolle:</translation>
    </message>
    <message>
      <source>X</source>
      <translation>X</translation>
    </message>
    <message>
      <source>Separation roller count:</source>
      <translation>Trennrolle:</translation>
    </message>
    <message>
      <source>XXXX</source>
      <translation>XXXX</translation>
    </message>
    <message>
      <source>Pick-up roller count:</source>
      <translation>Aufnahmerolle:</translation>
    </message>
    <message>
      <source>Count since last cleaned:</source>
      <translation>Seit letzter Reinigung:</translation>
    </message>
    <message>
      <source>Total number of pages scanned:</source>
      <translation>Gescannte Seiten insgesamt:</translation>
    </message>
    <message>
      <source>From ADF (simplex):</source>
      <translation>ADF (simplex):</translation>
    </message>
    <message>
      <source>From ADF (duplex):</source>
      <translation>ADF (duplex):</translation>
    </message>
    <message>
      <source>Multifeed:</source>
      <translation>Mehrfacheinzug:</translation>
    </message>
    <message>
      <source>Jam:</source>
      <translation>Papierstau:</translation>
    </message>
    <message>
      <source>&amp;Show maintenance reminders</source>
      <translation>&amp;Wartungshinweise anzeigen</translation>
    </message>
    <message>
      <source>Check for &amp;firmware update</source>
      <translation>Nach &amp;Firmware-Updates suchen</translation>
    </message>
    <message>
      <source>Update</source>
      <translation>Aktualisieren</translation>
    </message>
    <message>
      <source>Tray position:</source>
      <translation>Fachposition:</translation>
    </message>
    <message>
      <source>Power settings</source>
      <translation>Energieeinstellungen</translation>
    </message>
    <message>
      <source>&amp;Sleep mode:</source>
      <translation>&amp;Ruhemodus:</translation>
    </message>
    <message>
      <source> minute(s)</source>
      <translation> Minute(n)</translation>
    </message>
    <message>
      <source>&amp;Power off:</source>
      <translation>&amp;Abschalten:</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanelHWIP</name>
    <message>
      <source>Select to enable this option in hardware image processing</source>
      <translation>Aktiviert diese Funktion in der Hardware-Bildverarbeitung</translation>
    </message>
    <message>
      <source>Reduce moiré</source>
      <translation>Moiré reduzieren</translation>
    </message>
    <message>
      <source>Crop to original &amp;&amp; Straighten image</source>
      <translation>Auf Vorlage zuschneiden &amp;&amp; Bild begradigen</translation>
    </message>
    <message>
      <source>Rotate image</source>
      <translation>Bild drehen</translation>
    </message>
    <message>
      <source>Skip blank originals</source>
      <translation>Leere Vorlagen überspringen</translation>
    </message>
    <message>
      <source>Filter</source>
      <translation>Filter</translation>
    </message>
    <message>
      <source>Bit depth reduction</source>
      <translation>Farbtiefenreduzierung</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleDocPanel</name>
    <message>
      <source>&amp;Document handling:</source>
      <translation>&amp;Dokumentbehandlung:</translation>
    </message>
    <message>
      <source>Left</source>
      <translation>Links</translation>
    </message>
    <message>
      <source>Center</source>
      <translation>Mitte</translation>
    </message>
    <message>
      <source>Right</source>
      <translation>Rechts</translation>
    </message>
    <message>
      <source>Detect &amp;stapled documents</source>
      <translation>&amp;Geheftete Dokumente erkennen</translation>
    </message>
    <message>
      <source>&amp;Detect double feeds</source>
      <translation>&amp;Doppeleinzug erkennen</translation>
    </message>
    <message>
      <source>S&amp;ensitivity:</source>
      <translation>&amp;Empfindlichkeit:</translation>
    </message>
    <message>
      <source>Normal</source>
      <translation>Normal</translation>
    </message>
    <message>
      <source>Delicate</source>
      <translation>Empfindlich</translation>
    </message>
    <message>
      <source>Low</source>
      <translation>Niedrig</translation>
    </message>
    <message>
      <source>High</source>
      <translation>Hoch</translation>
    </message>
    <message>
      <source>Se&amp;nsors:</source>
      <translation>Se&amp;nsoren:</translation>
    </message>
    <message>
      <source>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
      <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Hilfe bei der Wahl der Werte für diese Optionen&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleImprPanel</name>
    <message>
      <source>Use imprinter</source>
      <translation>Imprinter verwenden</translation>
    </message>
    <message>
      <source>Pre-imprinter</source>
      <translation>Pre-Imprinter</translation>
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation>Post-Imprinter</translation>
    </message>
    <message>
      <source>Clean</source>
      <translation>Reinigen</translation>
    </message>
    <message>
      <source>Remaining ink:</source>
      <translation>Resttinte:</translation>
    </message>
    <message>
      <source>0.00%</source>
      <translation>0.00%</translation>
    </message>
    <message>
      <source>&amp;Text format template:</source>
      <translation>&amp;Textvorlage:</translation>
    </message>
    <message>
      <source>Date</source>
      <translation>Datum</translation>
    </message>
    <message>
      <source>Time</source>
      <translation>Zeit</translation>
    </message>
    <message>
      <source>Text to be printed</source>
      <translation>Zu druckender Text</translation>
    </message>
    <message>
      <source>Counter</source>
      <translation>Zähler</translation>
    </message>
    <message>
      <source>&amp;Tokens</source>
      <translation>&amp;Platzhalter</translation>
    </message>
    <message>
      <source>&amp;Orientation:</source>
      <translation>&amp;Ausrichtung:</translation>
    </message>
    <message>
      <source>Downward</source>
      <translation>Abwärts</translation>
    </message>
    <message>
      <source>Stacked downward</source>
      <translation>Gestapelt abwärts</translation>
    </message>
    <message>
      <source>Upward</source>
      <translation>Aufwärts</translation>
    </message>
    <message>
      <source>Stacked upward</source>
      <translation>Gestapelt aufwärts</translation>
    </message>
    <message>
      <source>&amp;Font:</source>
      <translation>&amp;Schrift:</translation>
    </message>
    <message>
      <source>Normal</source>
      <translation>Normal</translation>
    </message>
    <message>
      <source>Bold</source>
      <translation>Fett</translation>
    </message>
    <message>
      <source>Underline</source>
      <translation>Unterstrichen</translation>
    </message>
    <message>
      <source>Double</source>
      <translation>Doppelt</translation>
    </message>
    <message>
      <source>&amp;Fixed width</source>
      <translation>&amp;Feste Breite</translation>
    </message>
    <message>
      <source>&amp;Print on:</source>
      <translation>&amp;Drucken auf:</translation>
    </message>
    <message>
      <source>First page</source>
      <translation>Erste Seite</translation>
    </message>
    <message>
      <source>All pages</source>
      <translation>Alle Seiten</translation>
    </message>
    <message>
      <source>&amp;Counters</source>
      <translation>&amp;Zähler</translation>
    </message>
    <message>
      <source>&amp;Counter digits:</source>
      <translation>&amp;Zählerstellen:</translation>
    </message>
    <message>
      <source> digit(s)</source>
      <translation> Stelle(n)</translation>
    </message>
    <message>
      <source>&amp;Start at:</source>
      <translation>&amp;Beginnen bei:</translation>
    </message>
    <message>
      <source>&amp;Date and time</source>
      <translation>&amp;Datum und Uhrzeit</translation>
    </message>
    <message>
      <source>&amp;Date separator:</source>
      <translation>&amp;Datumstrennzeichen:</translation>
    </message>
    <message>
      <source>None</source>
      <translation>Keines</translation>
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
      <translation>Leerzeichen</translation>
    </message>
    <message>
      <source>&amp;Time Separator:</source>
      <translation>&amp;Zeittrennzeichen:</translation>
    </message>
    <message>
      <source>&amp;Vertical start position:</source>
      <translation>&amp;Vertikale Startposition:</translation>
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
      <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_impr_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Hilfe bei der Wahl der Werte für diese Optionen&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
  </context>
</TS>
