<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="tr_TR">
  <context>
    <name>NQScannerQTModule</name>
    <message>
      <source>Error Occurred</source>
      <translation>Bir hata oluştu</translation>
    </message>
    <message>
      <source>Never</source>
      <translation>Asla</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
      <translation>Tarayıcının uyku moduna geçmeden önce kaç dakika bekleyeceğini girin</translation>
    </message>
    <message>
      <source>Save any changes in the sleep mode field</source>
      <translation>Uyku modu alanındaki değişiklikleri kaydet</translation>
    </message>
    <message>
      <source>Reset to the default sleep mode timeout</source>
      <translation>Varsayılan uyku modu süresine dön</translation>
    </message>
    <message>
      <source>This value cannot be adjusted</source>
      <translation>Bu değer ayarlanamaz</translation>
    </message>
    <message>
      <source>This value cannot be set</source>
      <translation>Bu değer belirlenemez</translation>
    </message>
    <message>
      <source>This value cannot be reset</source>
      <translation>Bu değer sıfırlanamaz</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
      <translation>Tarayıcının kendini kapatmadan önce kaç dakika bekleyeceğini girin</translation>
    </message>
    <message>
      <source>Save any changes in the power off field</source>
      <translation>Kapanma alanındaki değişiklikleri kaydet</translation>
    </message>
    <message>
      <source>Reset to the default power off timeout</source>
      <translation>Varsayılan kapanma süresine dön</translation>
    </message>
    <message>
      <source>The scanner will automatically raise the tray during scanning,&lt;BR&gt;but if you regularly scan small batches of paper,&lt;BR&gt;you may want to keep the input tray higher to save time adjusting the height automatically while scanning.</source>
      <translation>Tarayıcı tarama sırasında tepsiyi otomatik olarak yükseltir,&lt;BR&gt;ancak sık sık küçük kâğıt destelerini tarıyorsanız,&lt;BR&gt;tarama sırasında otomatik yükseklik ayarına harcanan zamandan tasarruf etmek için giriş tepsisini daha yüksekte tutabilirsiniz.</translation>
    </message>
    <message>
      <source>Save any changes in the tray position field</source>
      <translation>Tepsi konumu alanındaki değişiklikleri kaydet</translation>
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been cleaned</source>
      <translation>Silindirler temizlendikten sonra tarama sayacını 0'a sıfırla</translation>
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been replaced</source>
      <translation>Silindirler değiştirildikten sonra tarama sayacını 0'a sıfırla</translation>
    </message>
    <message>
      <source>Reset the scan count to zero</source>
      <translation>Tarama sayacını sıfırla</translation>
    </message>
    <message>
      <source>Display a notification when it is time to clean or replace the rollers</source>
      <translation>Silindirleri temizleme veya değiştirme zamanı geldiğinde bildirim göster</translation>
    </message>
    <message>
      <source>You need administrative privileges to reset this counter</source>
      <translation>Bu sayacı sıfırlamak için yönetici ayrıcalıkları gerekir</translation>
    </message>
    <message>
      <source>You need administrative privileges to update scanner firmware</source>
      <translation>Tarayıcı bellenimini güncellemek için yönetici ayrıcalıkları gerekir</translation>
    </message>
    <message>
      <source>If the scanner's firmware version is out of date, click this button to update the scanner</source>
      <translation>Tarayıcının bellenim sürümü eskiyse tarayıcıyı güncellemek için bu düğmeye tıklayın</translation>
    </message>
    <message>
      <source>No connection with device</source>
      <translation>Aygıtla bağlantı yok</translation>
    </message>
    <message>
      <source>The scanner is in use by another application.</source>
      <translation>Tarayıcı başka bir uygulama tarafından kullanılıyor.</translation>
    </message>
    <message>
      <source>After you have replaced the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation>Silindirleri değiştirdikten sonra silindir sayacını 0'a sıfırlamak için "%1" sayacının yanındaki sıfırlama düğmesine tıklayın. Sıfırlama düğmesine tıkladıktan sonra bu ileti artık gösterilmez.</translation>
    </message>
    <message>
      <source>The rollers need to be cleaned</source>
      <translation>Silindirlerin temizlenmesi gerekiyor</translation>
    </message>
    <message>
      <source>After you have cleaned the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation>Silindirleri temizledikten sonra silindir sayacını 0'a sıfırlamak için "%1" sayacının yanındaki sıfırlama düğmesine tıklayın. Sıfırlama düğmesine tıkladıktan sonra bu ileti artık gösterilmez.</translation>
    </message>
    <message>
      <source>The rollers need to be replaced</source>
      <translation>Silindirlerin değiştirilmesi gerekiyor</translation>
    </message>
    <message>
      <source>This option is not available with the current settings</source>
      <translation>Bu seçenek geçerli ayarlarla kullanılamaz</translation>
    </message>
    <message>
      <source>This option cannot be changed</source>
      <translation>Bu seçenek değiştirilemez</translation>
    </message>
    <message>
      <source>This option cannot be adjusted</source>
      <translation>Bu seçenek ayarlanamaz</translation>
    </message>
    <message>
      <source>Detect when more than one item is being fed through at a single time</source>
      <translation>Aynı anda birden fazla sayfa beslendiğini algıla</translation>
    </message>
    <message>
      <source>Deselect "Long document" to enable this option</source>
      <translation>Bu seçeneği etkinleştirmek için "Uzun belge" seçimini kaldırın</translation>
    </message>
    <message>
      <source>This option is always turned on</source>
      <translation>Bu seçenek her zaman açıktır</translation>
    </message>
    <message>
      <source>This option is always turned off</source>
      <translation>Bu seçenek her zaman kapalıdır</translation>
    </message>
    <message>
      <source>Select "%1" to enable this option</source>
      <translation>Bu seçeneği etkinleştirmek için "%1" seçin</translation>
    </message>
    <message>
      <source>Fine-tune the sensitivity level for the double-feed sensor(s)</source>
      <translation>Çift besleme sensörlerinin hassasiyetini ince ayarla</translation>
    </message>
    <message>
      <source>At least one sensor must be enabled</source>
      <translation>En az bir sensör etkin olmalıdır</translation>
    </message>
    <message>
      <source>Stop the scan if a stapled page is being scanned</source>
      <translation>Zımbalı bir sayfa taranırsa taramayı durdur</translation>
    </message>
    <message>
      <source>Select the document type.&lt;br/&gt;"Delicate" will reduce the document feeder speed to protect fragile documents.</source>
      <translation>Belge türünü seçin.&lt;br/&gt;"Hassas", kırılgan belgeleri korumak için besleyici hızını düşürür.</translation>
    </message>
    <message>
      <source>You must have at least one sensor checked when double-feed detection is turned on</source>
      <translation>Çift besleme algılama açıkken en az bir sensör işaretli olmalıdır</translation>
    </message>
    <message>
      <source>in</source>
      <translation>inç</translation>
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
      <translation>Bu seçenek yalnızca tarayıcı özellikleri Windows Denetim Masası'ndan açıldığında değiştirilebilir</translation>
    </message>
    <message>
      <source>Print the text format template in this panel onto the pages being scanned</source>
      <translation>Bu paneldeki metin şablonunu taranan sayfalara yazdır</translation>
    </message>
    <message>
      <source>Print current date</source>
      <translation>Geçerli tarihi yazdır</translation>
    </message>
    <message>
      <source>Print current time</source>
      <translation>Geçerli saati yazdır</translation>
    </message>
    <message>
      <source>Print counter value</source>
      <translation>Sayaç değerini yazdır</translation>
    </message>
    <message>
      <source>Select on which page you want to print</source>
      <translation>Hangi sayfaya yazdırmak istediğinizi seçin</translation>
    </message>
    <message>
      <source>Select the direction you want the text printed on the page</source>
      <translation>Metnin sayfaya hangi yönde yazdırılacağını seçin</translation>
    </message>
    <message>
      <source>Select date separator</source>
      <translation>Tarih ayırıcısını seçin</translation>
    </message>
    <message>
      <source>Select time separator</source>
      <translation>Saat ayırıcısını seçin</translation>
    </message>
    <message>
      <source>Print the characters in fixed font</source>
      <translation>Karakterleri sabit genişlikte yazdır</translation>
    </message>
    <message>
      <source>Clean imprinter head</source>
      <translation>Baskı kafasını temizle</translation>
    </message>
    <message>
      <source>Print the characters in different font style</source>
      <translation>Karakterleri farklı bir yazı stilinde yazdır</translation>
    </message>
    <message>
      <source>Input the number of digits or spaces to be used in the counting number string</source>
      <translation>Sayaç numarasında kullanılacak basamak veya boşluk sayısını girin</translation>
    </message>
    <message>
      <source>Input the number at which you want the count to start</source>
      <translation>Saymanın başlayacağı sayıyı girin</translation>
    </message>
    <message>
      <source>Set the vertical position where you want printing to start.&lt;br/&gt;The horizontal position can only be set on the imprinter unit manually.</source>
      <translation>Baskının başlayacağı dikey konumu ayarlayın.&lt;br/&gt;Yatay konum yalnızca baskı biriminde elle ayarlanabilir.</translation>
    </message>
    <message>
      <source>Select the type of imprinter you want to use.</source>
      <translation>Kullanmak istediğiniz baskı birimi türünü seçin.</translation>
    </message>
    <message>
      <source>&lt;br/&gt;The post-imprinter prints on the front side of the page, after the scan.</source>
      <translation>&lt;br/&gt;Son baskı birimi, taramadan sonra sayfanın ön yüzüne yazdırır.</translation>
    </message>
    <message>
      <source>Input the text you want printed on the page.&lt;br/&gt;Please launch the software help file for a list of supported characters.</source>
      <translation>Sayfaya yazdırmak istediğiniz metni girin.&lt;br/&gt;Desteklenen karakterlerin listesi için yazılımın yardım dosyasını açın.</translation>
    </message>
    <message>
      <source>Select a token to be added to the text template box at the current cursor position.&lt;br/&gt;You can add up to 3 tokens.</source>
      <translation>Metin şablonuna imlecin bulunduğu yere eklenecek bir belirteç seçin.&lt;br/&gt;En fazla 3 belirteç ekleyebilirsiniz.</translation>
    </message>
    <message>
      <source>View a preview of approximately how the printed text will appear on the page</source>
      <translation>Yazdırılan metnin sayfada yaklaşık nasıl görüneceğinin önizlemesini göster</translation>
    </message>
    <message>
      <source>The imprinter text may not contain the backtick (`) or non-printable ASCII characters</source>
      <translation>Baskı metni ters tırnak (`) veya yazdırılamayan ASCII karakterleri içeremez</translation>
    </message>
    <message>
      <source>Maximum allowed tokens are %1</source>
      <translation>En fazla %1 belirtece izin verilir</translation>
    </message>
    <message>
      <source>The string cannot be longer than %1 characters</source>
      <translation>Metin %1 karakterden uzun olamaz</translation>
    </message>
    <message>
      <source>This is approximately how the printed text will appear on the page. The horizontal position may move the printed text farther away from the page corner.&lt;br/&gt;The printed values for the template tokens will not match this preview.</source>
      <translation>Yazdırılan metin sayfada yaklaşık olarak böyle görünür. Yatay konum metni sayfa köşesinden daha uzağa taşıyabilir.&lt;br/&gt;Belirteçlerin yazdırılan değerleri bu önizlemeyle eşleşmez.</translation>
    </message>
    <message>
      <source>{FN} - Scanner friendly name</source>
      <translation>{FN} - Tarayıcının kolay adı</translation>
    </message>
    <message>
      <source>Scanner friendly name (e.g. Norvy Q480 Scanner)</source>
      <translation>Tarayıcının kolay adı (örn. Norvy Q480 Scanner)</translation>
    </message>
    <message>
      <source>{User} - User name</source>
      <translation>{User} - Kullanıcı adı</translation>
    </message>
    <message>
      <source>User name (e.g. Guest)</source>
      <translation>Kullanıcı adı (örn. Konuk)</translation>
    </message>
    <message>
      <source>{Mach} - Computer name</source>
      <translation>{Mach} - Bilgisayar adı</translation>
    </message>
    <message>
      <source>Computer name (e.g. Reception)</source>
      <translation>Bilgisayar adı (örn. Resepsiyon)</translation>
    </message>
    <message>
      <source>&amp;Imprinter</source>
      <translation>&amp;Baskı birimi</translation>
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation>Son baskı birimi</translation>
    </message>
    <message>
      <source>Pre-imprinter</source>
      <translation>Ön baskı birimi</translation>
    </message>
    <message>
      <source>HW IP</source>
      <translation>Donanım İİ</translation>
    </message>
    <message>
      <source>The setting was not changed.</source>
      <translation>Ayar değiştirilmedi.</translation>
    </message>
    <message>
      <source>The counter was not reset.</source>
      <translation>Sayaç sıfırlanmadı.</translation>
    </message>
    <message>
      <source>The connection with the scanner was lost. Close this window and open it again.</source>
      <translation>Tarayıcıyla bağlantı kesildi. Bu pencereyi kapatıp yeniden açın.</translation>
    </message>
    <message>
      <source>The scanner service is busy. Try again later.</source>
      <translation>Tarayıcı hizmeti meşgul. Daha sonra yeniden deneyin.</translation>
    </message>
    <message>
      <source>The settings could not be saved to %1.</source>
      <translation>Ayarlar %1 dosyasına kaydedilemedi.</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanel</name>
    <message>
      <source>Firmware version:</source>
      <translation>Bellenim sürümü:</translation>
    </message>
    <message>
      <source>X.X</source>
      <translation>X.X</translation>
    </message>
    <message>
      <source>Serial number:</source>
      <translation>Seri numarası:</translation>
    </message>
    <message>
      <source>XXXXXXXXXXXXXXXXXXXXXXX</source>
      <translation>XXXXXXXXXXXXXXXXXXXXXXX</translation>
    </message>
    <message>
      <source>LLD version:</source>
      <translation>LLD sürümü:</translation>
    </message>
    <message>
      <source>X, XXXX, X, XX</source>
      <translation>X, XXXX, X, XX</translation>
    </message>
    <message>
      <source>Driver version:</source>
      <translation>Sürücü sürümü:</translation>
    </message>
    <message>
      <source>X, X, X, XXXX</source>
      <translation>X, X, X, XXXX</translation>
    </message>
    <message>
      <source>First scan on:</source>
      <translation>İlk tarama:</translation>
    </message>
    <message>
      <source>XXXX XX XX</source>
      <translation>XXXX XX XX</translation>
    </message>
    <message>
      <source>Feed roller count:</source>
      <translation>Besleme silindiri:</translation>
    </message>
    <message>
      <source>X</source>
      <translation>X</translation>
    </message>
    <message>
      <source>Separation roller count:</source>
      <translation>Ayırma silindiri:</translation>
    </message>
    <message>
      <source>XXXX</source>
      <translation>XXXX</translation>
    </message>
    <message>
      <source>Pick-up roller count:</source>
      <translation>Alma silindiri:</translation>
    </message>
    <message>
      <source>Count since last cleaned:</source>
      <translation>Son temizlikten beri:</translation>
    </message>
    <message>
      <source>Total number of pages scanned:</source>
      <translation>Taranan toplam sayfa:</translation>
    </message>
    <message>
      <source>From ADF (simplex):</source>
      <translation>ADF'den (tek yüz):</translation>
    </message>
    <message>
      <source>From ADF (duplex):</source>
      <translation>ADF'den (çift yüz):</translation>
    </message>
    <message>
      <source>Multifeed:</source>
      <translation>Çoklu besleme:</translation>
    </message>
    <message>
      <source>Jam:</source>
      <translation>Sıkışma:</translation>
    </message>
    <message>
      <source>&amp;Show maintenance reminders</source>
      <translation>Bakım &amp;hatırlatıcılarını göster</translation>
    </message>
    <message>
      <source>Check for &amp;firmware update</source>
      <translation>&amp;Bellenim güncellemesini denetle</translation>
    </message>
    <message>
      <source>Update</source>
      <translation>Güncelle</translation>
    </message>
    <message>
      <source>Tray position:</source>
      <translation>Tepsi konumu:</translation>
    </message>
    <message>
      <source>Power settings</source>
      <translation>Güç ayarları</translation>
    </message>
    <message>
      <source>&amp;Sleep mode:</source>
      <translation>&amp;Uyku modu:</translation>
    </message>
    <message>
      <source> minute(s)</source>
      <translation> dakika</translation>
    </message>
    <message>
      <source>&amp;Power off:</source>
      <translation>&amp;Kapanma:</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanelHWIP</name>
    <message>
      <source>Select to enable this option in hardware image processing</source>
      <translation>Bu seçeneği donanımsal görüntü işlemede etkinleştirmek için seçin</translation>
    </message>
    <message>
      <source>Reduce moiré</source>
      <translation>Moareyi azalt</translation>
    </message>
    <message>
      <source>Crop to original &amp;&amp; Straighten image</source>
      <translation>Orijinale kırp &amp;&amp; görüntüyü düzelt</translation>
    </message>
    <message>
      <source>Rotate image</source>
      <translation>Görüntüyü döndür</translation>
    </message>
    <message>
      <source>Skip blank originals</source>
      <translation>Boş orijinalleri atla</translation>
    </message>
    <message>
      <source>Filter</source>
      <translation>Filtre</translation>
    </message>
    <message>
      <source>Bit depth reduction</source>
      <translation>Bit derinliği azaltma</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleDocPanel</name>
    <message>
      <source>&amp;Document handling:</source>
      <translation>&amp;Belge işleme:</translation>
    </message>
    <message>
      <source>Left</source>
      <translation>Sol</translation>
    </message>
    <message>
      <source>Center</source>
      <translation>Orta</translation>
    </message>
    <message>
      <source>Right</source>
      <translation>Sağ</translation>
    </message>
    <message>
      <source>Detect &amp;stapled documents</source>
      <translation>&amp;Zımbalı belgeleri algıla</translation>
    </message>
    <message>
      <source>&amp;Detect double feeds</source>
      <translation>Çift beslemeyi &amp;algıla</translation>
    </message>
    <message>
      <source>S&amp;ensitivity:</source>
      <translation>Ha&amp;ssasiyet:</translation>
    </message>
    <message>
      <source>Normal</source>
      <translation>Normal</translation>
    </message>
    <message>
      <source>Delicate</source>
      <translation>Hassas</translation>
    </message>
    <message>
      <source>Low</source>
      <translation>Düşük</translation>
    </message>
    <message>
      <source>High</source>
      <translation>Yüksek</translation>
    </message>
    <message>
      <source>Se&amp;nsors:</source>
      <translation>Se&amp;nsörler:</translation>
    </message>
    <message>
      <source>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
      <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Bu seçeneklerin değerlerini seçmeme yardım et&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleImprPanel</name>
    <message>
      <source>Use imprinter</source>
      <translation>Baskı birimini kullan</translation>
    </message>
    <message>
      <source>Pre-imprinter</source>
      <translation>Ön baskı birimi</translation>
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation>Son baskı birimi</translation>
    </message>
    <message>
      <source>Clean</source>
      <translation>Temizle</translation>
    </message>
    <message>
      <source>Remaining ink:</source>
      <translation>Kalan mürekkep:</translation>
    </message>
    <message>
      <source>0.00%</source>
      <translation>0.00%</translation>
    </message>
    <message>
      <source>&amp;Text format template:</source>
      <translation>&amp;Metin şablonu:</translation>
    </message>
    <message>
      <source>Date</source>
      <translation>Tarih</translation>
    </message>
    <message>
      <source>Time</source>
      <translation>Saat</translation>
    </message>
    <message>
      <source>Text to be printed</source>
      <translation>Yazdırılacak metin</translation>
    </message>
    <message>
      <source>Counter</source>
      <translation>Sayaç</translation>
    </message>
    <message>
      <source>&amp;Tokens</source>
      <translation>&amp;Belirteçler</translation>
    </message>
    <message>
      <source>&amp;Orientation:</source>
      <translation>&amp;Yön:</translation>
    </message>
    <message>
      <source>Downward</source>
      <translation>Aşağı doğru</translation>
    </message>
    <message>
      <source>Stacked downward</source>
      <translation>Yığılı aşağı doğru</translation>
    </message>
    <message>
      <source>Upward</source>
      <translation>Yukarı doğru</translation>
    </message>
    <message>
      <source>Stacked upward</source>
      <translation>Yığılı yukarı doğru</translation>
    </message>
    <message>
      <source>&amp;Font:</source>
      <translation>&amp;Yazı tipi:</translation>
    </message>
    <message>
      <source>Normal</source>
      <translation>Normal</translation>
    </message>
    <message>
      <source>Bold</source>
      <translation>Kalın</translation>
    </message>
    <message>
      <source>Underline</source>
      <translation>Altı çizili</translation>
    </message>
    <message>
      <source>Double</source>
      <translation>Çift</translation>
    </message>
    <message>
      <source>&amp;Fixed width</source>
      <translation>&amp;Sabit genişlik</translation>
    </message>
    <message>
      <source>&amp;Print on:</source>
      <translation>&amp;Yazdırılacak yer:</translation>
    </message>
    <message>
      <source>First page</source>
      <translation>İlk sayfa</translation>
    </message>
    <message>
      <source>All pages</source>
      <translation>Tüm sayfalar</translation>
    </message>
    <message>
      <source>&amp;Counters</source>
      <translation>&amp;Sayaçlar</translation>
    </message>
    <message>
      <source>&amp;Counter digits:</source>
      <translation>&amp;Sayaç basamakları:</translation>
    </message>
    <message>
      <source> digit(s)</source>
      <translation> basamak</translation>
    </message>
    <message>
      <source>&amp;Start at:</source>
      <translation>&amp;Başlangıç:</translation>
    </message>
    <message>
      <source>&amp;Date and time</source>
      <translation>&amp;Tarih ve saat</translation>
    </message>
    <message>
      <source>&amp;Date separator:</source>
      <translation>&amp;Tarih ayırıcısı:</translation>
    </message>
    <message>
      <source>None</source>
      <translation>Yok</translation>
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
      <translation>Boşluk</translation>
    </message>
    <message>
      <source>&amp;Time Separator:</source>
      <translation>&amp;Saat ayırıcısı:</translation>
    </message>
    <message>
      <source>&amp;Vertical start position:</source>
      <translation>&amp;Dikey başlangıç konumu:</translation>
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
      <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_impr_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Bu seçeneklerin değerlerini seçmeme yardım et&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
  </context>
</TS>
