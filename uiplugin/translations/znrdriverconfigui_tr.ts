<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="tr_TR">
  <context>
    <name>DriversConfig</name>
    <message>
      <source>General</source>
      <translation>Genel</translation>
    </message>
    <message>
      <source>Select to prevent the interface options from being changed by a user.</source>
      <translation>Arabirim seçeneklerinin bir kullanıcı tarafından değiştirilmesini önler.</translation>
    </message>
    <message>
      <source>Lock settings</source>
      <translation>Ayarları kilitle</translation>
    </message>
    <message>
      <source>Select a default preset for the TWAIN interface.</source>
      <translation>TWAIN arabirimi için varsayılan bir hazır ayar seçin.</translation>
    </message>
    <message>
      <source>Default preset:</source>
      <translation>Varsayılan hazır ayar:</translation>
    </message>
    <message>
      <source>TWAIN driver</source>
      <translation>TWAIN sürücüsü</translation>
    </message>
    <message>
      <source>Scanning and transfer starts when the scanner detects media.</source>
      <translation>Tarayıcı kâğıt algıladığında tarama ve aktarım başlar.</translation>
    </message>
    <message>
      <source>Auto transfer</source>
      <translation>Otomatik aktarım</translation>
    </message>
    <message>
      <source>The interface closes automatically when scanning is complete.</source>
      <translation>Tarama tamamlandığında arabirim otomatik olarak kapanır.</translation>
    </message>
    <message>
      <source>Auto close on transfer</source>
      <translation>Aktarımda otomatik kapat</translation>
    </message>
    <message>
      <source>For use with applications that do not normally support UI-less mode.</source>
      <translation>Normalde arabirimsiz modu desteklemeyen uygulamalar için.</translation>
    </message>
    <message>
      <source>Force UI-less</source>
      <translation>Arabirimsiz modu zorla</translation>
    </message>
    <message>
      <source>The default preset will override any changes made by the calling application.</source>
      <translation>Varsayılan hazır ayar, çağıran uygulamanın yaptığı değişikliklerin yerine geçer.</translation>
    </message>
    <message>
      <source>Preset overrides capabilities</source>
      <translation>Hazır ayar yeteneklerin önüne geçer</translation>
    </message>
    <message>
      <source>Prevents the driver from opening if the scanner is not connected.</source>
      <translation>Tarayıcı bağlı değilse sürücünün açılmasını önler.</translation>
    </message>
    <message>
      <source>Fail open if scanner not present</source>
      <translation>Tarayıcı yoksa açma</translation>
    </message>
    <message>
      <source>Allows the user to specify the type of compression used.</source>
      <translation>Kullanıcının sıkıştırma türünü belirlemesine izin verir.</translation>
    </message>
    <message>
      <source>Enable user compression</source>
      <translation>Kullanıcı sıkıştırmasını etkinleştir</translation>
    </message>
    <message>
      <source>Compression settings will be saved and loaded from presets and last used settings.</source>
      <translation>Sıkıştırma ayarları hazır ayarlarla ve son kullanılan ayarlarla kaydedilir ve yüklenir.</translation>
    </message>
    <message>
      <source>Remember compression</source>
      <translation>Sıkıştırmayı hatırla</translation>
    </message>
    <message>
      <source>Return default value if there is a TWCC_CAPSEQERROR error</source>
      <translation>TWCC_CAPSEQERROR hatası olursa varsayılan değeri döndür</translation>
    </message>
    <message>
      <source>Suppress TWCC_CAPSEQERROR</source>
      <translation>TWCC_CAPSEQERROR hatasını bastır</translation>
    </message>
    <message>
      <source>Always show the TWAIN interface in front of all other open windows. </source>
      <translation>TWAIN arabirimini her zaman diğer tüm açık pencerelerin önünde göster. </translation>
    </message>
    <message>
      <source>Make TWAIN topmost UI</source>
      <translation>TWAIN arabirimi en üstte</translation>
    </message>
    <message>
      <source>Suppress EnableDS failure</source>
      <translation>EnableDS hatasını bastır</translation>
    </message>
    <message>
      <source>WIA driver</source>
      <translation>WIA sürücüsü</translation>
    </message>
    <message>
      <source>Use the Microsoft WIA interface instead of the scanner's custom interface.</source>
      <translation>Tarayıcının kendi arabirimi yerine Microsoft WIA arabirimini kullan.</translation>
    </message>
    <message>
      <source>Use default WIA UI</source>
      <translation>Varsayılan WIA arabirimini kullan</translation>
    </message>
    <message>
      <source>Select to display the scanner's custom interface in WIA 1.0 applications.</source>
      <translation>WIA 1.0 uygulamalarında tarayıcının kendi arabirimini göster.</translation>
    </message>
    <message>
      <source>Emulate WIA 1.0</source>
      <translation>WIA 1.0 öykünmesi</translation>
    </message>
    <message>
      <source>Default settings</source>
      <translation>Varsayılan ayarlar</translation>
    </message>
    <message>
      <source>Last used settings</source>
      <translation>Son kullanılan ayarlar</translation>
    </message>
    <message>
      <source>Attention!</source>
      <translation>Dikkat!</translation>
    </message>
    <message>
      <source>Power cycle the scanner and click OK.</source>
      <translation>Tarayıcıyı kapatıp açın ve Tamam'a tıklayın.</translation>
    </message>
    <message>
      <source>This will change WIA driver behaviour. Do you want to continue?</source>
      <translation>Bu, WIA sürücüsünün davranışını değiştirecek. Devam etmek istiyor musunuz?</translation>
    </message>
  </context>
  <context>
    <name>Global</name>
    <message>
      <source>Device settings</source>
      <translation>Aygıt ayarları</translation>
    </message>
    <message>
      <source>Driver settings</source>
      <translation>Sürücü ayarları</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanel</name>
    <message>
      <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
      <translation>Bu seçenek yalnızca tarayıcı özellikleri Windows Denetim Masası'ndan açıldığında değiştirilebilir.</translation>
    </message>
    <message>
      <source>You need administrative privileges to change this setting.</source>
      <translation>Bu ayarı değiştirmek için yönetici ayrıcalıkları gerekir.</translation>
    </message>
    <message>
      <source>Properties</source>
      <translation>Özellikler</translation>
    </message>
  </context>
</TS>
