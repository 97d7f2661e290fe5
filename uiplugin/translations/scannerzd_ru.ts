<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
  <context>
    <name>NQScannerQTModule</name>
    <message>
      <source>Error Occurred</source>
      <translation>Произошла ошибка</translation>
    </message>
    <message>
      <source>Never</source>
      <translation>Никогда</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
      <translation>Укажите, сколько минут сканер ждёт перед переходом в спящий режим</translation>
    </message>
    <message>
      <source>Save any changes in the sleep mode field</source>
      <translation>Сохранить изменения спящего режима</translation>
    </message>
    <message>
      <source>Reset to the default sleep mode timeout</source>
      <translation>Восстановить время спящего режима по умолчанию</translation>
    </message>
    <message>
      <source>This value cannot be adjusted</source>
      <translation>Это значение нельзя настроить</translation>
    </message>
    <message>
      <source>This value cannot be set</source>
      <translation>Это значение нельзя задать</translation>
    </message>
    <message>
      <source>This value cannot be reset</source>
      <translation>Это значение нельзя сбросить</translation>
    </message>
    <message>
      <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
      <translation>Укажите, сколько минут сканер ждёт перед выключением</translation>
    </message>
    <message>
      <source>Save any changes in the power off field</source>
      <translation>Сохранить изменения времени выключения</translation>
    </message>
    <message>
      <source>Reset to the default power off timeout</source>
      <translation>Восстановить время выключения по умолчанию</translation>
    </message>
    <message>
      <source>The scanner will automatically raise the tray during scanning,&lt;BR&gt;but if you regularly scan small batches of paper,&lt;BR&gt;you may want to keep the input tray higher to save time adjusting the height automatically while scanning.</source>
      <translation>Во время сканирования сканер поднимает лоток автоматически,&lt;BR&gt;но если вы часто сканируете небольшие пачки бумаги,&lt;BR&gt;можно держать входной лоток выше и не тратить время на автоматическую подстройку высоты.</translation>
    </message>
    <message>
      <source>Save any changes in the tray position field</source>
      <translation>Сохранить изменения положения лотка</translation>
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been cleaned</source>
      <translation>Обнулить счётчик после чистки роликов</translation>
    </message>
    <message>
      <source>Reset the scan count back to 0 after the rollers have been replaced</source>
      <translation>Обнулить счётчик после замены роликов</translation>
    </message>
    <message>
      <source>Reset the scan count to zero</source>
      <translation>Обнулить счётчик</translation>
    </message>
    <message>
      <source>Display a notification when it is time to clean or replace the rollers</source>
      <translation>Показывать уведомление, когда ролики пора почистить или заменить</translation>
    </message>
    <message>
      <source>You need administrative privileges to reset this counter</source>
      <translation>Для сброса этого счётчика нужны права администратора</translation>
    </message>
    <message>
      <source>You need administrative privileges to update scanner firmware</source>
      <translation>Для обновления микропрограммы сканера нужны права администратора</translation>
    </message>
    <message>
      <source>If the scanner's firmware version is out of date, click this button to update the scanner</source>
      <translation>Если микропрограмма сканера устарела, нажмите эту кнопку, чтобы обновить сканер</translation>
    </message>
    <message>
      <source>No connection with device</source>
      <translation>Нет связи с устройством</translation>
    </message>
    <message>
      <source>The scanner is in use by another application.</source>
      <translation>Сканер используется другим приложением.</translation>
    </message>
    <message>
      <source>After you have replaced the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation>После замены роликов нажмите кнопку сброса рядом со счётчиком «%1», чтобы обнулить счётчик роликов. После этого сообщение больше не появится.</translation>
    </message>
    <message>
      <source>The rollers need to be cleaned</source>
      <translation>Ролики нужно почистить</translation>
    </message>
    <message>
      <source>After you have cleaned the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
      <translation>После чистки роликов нажмите кнопку сброса рядом со счётчиком «%1», чтобы обнулить счётчик роликов. После этого сообщение больше не появится.</translation>
    </message>
    <message>
      <source>The rollers need to be replaced</source>
      <translation>Ролики нужно заменить</translation>
    </message>
    <message>
      <source>This option is not available with the current settings</source>
      <translation>Этот параметр недоступен при текущих настройках</translation>
    </message>
    <message>
      <source>This option cannot be changed</source>
      <translation>Этот параметр нельзя изменить</translation>
    </message>
    <message>
      <source>This option cannot be adjusted</source>
      <translation>Этот параметр нельзя настроить</translation>
    </message>
    <message>
      <source>Detect when more than one item is being fed through at a single time</source>
      <translation>Обнаруживать одновременную подачу нескольких листов</translation>
    </message>
    <message>
      <source>Deselect "Long document" to enable this option</source>
      <translation>Снимите флажок «Длинный документ», чтобы включить этот параметр</translation>
    </message>
    <message>
      <source>This option is always turned on</source>
      <translation>Этот параметр всегда включён</translation>
    </message>
    <message>
      <source>This option is always turned off</source>
      <translation>Этот параметр всегда выключен</translation>
    </message>
    <message>
      <source>Select "%1" to enable this option</source>
      <translation>Выберите «%1», чтобы включить этот параметр</translation>
    </message>
    <message>
      <source>Fine-tune the sensitivity level for the double-feed sensor(s)</source>
      <translation>Точная настройка чувствительности датчиков двойной подачи</translation>
    </message>
    <message>
      <source>At least one sensor must be enabled</source>
      <translation>Должен быть включён хотя бы один датчик</translation>
    </message>
    <message>
      <source>Stop the scan if a stapled page is being scanned</source>
      <translation>Останавливать сканирование, если сканируется скреплённая страница</translation>
    </message>
    <message>
      <source>Select the document type.&lt;br/&gt;"Delicate" will reduce the document feeder speed to protect fragile documents.</source>
      <translation>Выберите тип документа.&lt;br/&gt;«Бережно» снижает скорость подачи, чтобы защитить хрупкие документы.</translation>
    </message>
    <message>
      <source>You must have at least one sensor checked when double-feed detection is turned on</source>
      <translation>При включённом обнаружении двойной подачи должен быть выбран хотя бы один датчик</translation>
    </message>
    <message>
      <source>in</source>
      <translation>дюйм</translation>
    </message>
    <message>
      <source>cm</source>
      <translation>см</translation>
    </message>
    <message>
      <source>mm</source>
      <translation>мм</translation>
    </message>
    <message>
      <source>px</source>
      <translation>пикс.</translation>
    </message>
    <message>
      <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
      <translation>Этот параметр можно изменить, только если свойства сканера открыты из панели управления Windows</translation>
    </message>
    <message>
      <source>Print the text format template in this panel onto the pages being scanned</source>
      <translation>Печатать текстовый шаблон этой панели на сканируемых страницах</translation>
    </message>
    <message>
      <source>Print current date</source>
      <translation>Печатать текущую дату</translation>
    </message>
    <message>
      <source>Print current time</source>
      <translation>Печатать текущее время</translation>
    </message>
    <message>
      <source>Print counter value</source>
      <translation>Печатать значение счётчика</translation>
    </message>
    <message>
      <source>Select on which page you want to print</source>
      <translation>Выберите, на какой странице печатать</translation>
    </message>
    <message>
      <source>Select the direction you want the text printed on the page</source>
      <translation>Выберите направление печати текста на странице</translation>
    </message>
    <message>
      <source>Select date separator</source>
      <translation>Выбрать разделитель даты</translation>
    </message>
    <message>
      <source>Select time separator</source>
      <translation>Выбрать разделитель времени</translation>
    </message>
    <message>
      <source>Print the characters in fixed font</source>
      <translation>Печатать символы моноширинным шрифтом</translation>
    </message>
    <message>
      <source>Clean imprinter head</source>
      <translation>Почистить печатающую головку</translation>
    </message>
    <message>
      <source>Print the characters in different font style</source>
      <translation>Печатать символы другим начертанием</translation>
    </message>
    <message>
      <source>Input the number of digits or spaces to be used in the counting number string</source>
      <translation>Укажите число цифр или пробелов в номере счётчика</translation>
    </message>
    <message>
      <source>Input the number at which you want the count to start</source>
      <translation>Укажите число, с которого начинается отсчёт</translation>
    </message>
    <message>
      <source>Set the vertical position where you want printing to start.&lt;br/&gt;The horizontal position can only be set on the imprinter unit manually.</source>
      <translation>Задайте вертикальное положение начала печати.&lt;br/&gt;Горизонтальное положение настраивается только вручную на блоке печати.</translation>
    </message>
    <message>
      <source>Select the type of imprinter you want to use.</source>
      <translation>Выберите тип устройства печати.</translation>
    </message>
    <message>
      <source>&lt;br/&gt;The post-imprinter prints on the front side of the page, after the scan.</source>
      <translation>&lt;br/&gt;Постпринтер печатает на лицевой стороне страницы после сканирования.</translation>
    </message>
    <message>
      <source>Input the text you want printed on the page.&lt;br/&gt;Please launch the software help file for a list of supported characters.</source>
      <translation>Введите текст для печати на странице.&lt;br/&gt;Список поддерживаемых символов см. в справке программы.</translation>
    </message>
    <message>
      <source>Select a token to be added to the text template box at the current cursor position.&lt;br/&gt;You can add up to 3 tokens.</source>
      <translation>Выберите маркер для вставки в текстовый шаблон в позиции курсора.&lt;br/&gt;Можно добавить до 3 маркеров.</translation>
    </message>
    <message>
      <source>View a preview of approximately how the printed text will appear on the page</source>
      <translation>Показать примерный вид напечатанного текста на странице</translation>
    </message>
    <message>
      <source>The imprinter text may not contain the backtick (`) or non-printable ASCII characters</source>
      <translation>Текст печати не может содержать обратный апостроф (`) и непечатаемые символы ASCII</translation>
    </message>
    <message>
      <source>Maximum allowed tokens are %1</source>
      <translation>Допускается не более %1 маркеров</translation>
    </message>
    <message>
      <source>The string cannot be longer than %1 characters</source>
      <translation>Текст не может быть длиннее %1 символов</translation>
    </message>
    <message>
      <source>This is approximately how the printed text will appear on the page. The horizontal position may move the printed text farther away from the page corner.&lt;br/&gt;The printed values for the template tokens will not match this preview.</source>
      <translation>Примерно так напечатанный текст будет выглядеть на странице. Из-за горизонтального положения текст может оказаться дальше от угла страницы.&lt;br/&gt;Напечатанные значения маркеров не совпадут с этим образцом.</translation>
    </message>
    <message>
      <source>{FN} - Scanner friendly name</source>
      <translation>{FN} - Понятное имя сканера</translation>
    </message>
    <message>
      <source>Scanner friendly name (e.g. Norvy Q480 Scanner)</source>
      <translation>Понятное имя сканера (например, Norvy Q480 Scanner)</translation>
    </message>
    <message>
      <source>{User} - User name</source>
      <translation>{User} - Имя пользователя</translation>
    </message>
    <message>
      <source>User name (e.g. Guest)</source>
      <translation>Имя пользователя (например, Гость)</translation>
    </message>
    <message>
      <source>{Mach} - Computer name</source>
      <translation>{Mach} - Имя компьютера</translation>
    </message>
    <message>
      <source>Computer name (e.g. Reception)</source>
      <translation>Имя компьютера (например, Приёмная)</translation>
    </message>
    <message>
      <source>&amp;Imprinter</source>
      <translation>&amp;Печать</translation>
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation>Постпринтер</translation>
    </message>
    <message>
      <source>Pre-imprinter</source>
      <translation>Препринтер</translation>
    </message>
    <message>
      <source>HW IP</source>
      <translation>Аппар. обработка</translation>
    </message>
    <message>
      <source>The setting was not changed.</source>
      <translation>Параметр не изменён.</translation>
    </message>
    <message>
      <source>The counter was not reset.</source>
      <translation>Счётчик не сброшен.</translation>
    </message>
    <message>
      <source>The connection with the scanner was lost. Close this window and open it again.</source>
      <translation>Связь со сканером потеряна. Закройте это окно и откройте его снова.</translation>
    </message>
    <message>
      <source>The scanner service is busy. Try again later.</source>
      <translation>Служба сканера занята. Повторите попытку позже.</translation>
    </message>
    <message>
      <source>The settings could not be saved to %1.</source>
      <translation>Не удалось сохранить параметры в %1.</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanel</name>
    <message>
      <source>Firmware version:</source>
      <translation>Версия микропрограммы:</translation>
    </message>
    <message>
      <source>X.X</source>
      <translation>X.X</translation>
    </message>
    <message>
      <source>Serial number:</source>
      <translation>Серийный номер:</translation>
    </message>
    <message>
      <source>XXXXXXXXXXXXXXXXXXXXXXX</source>
      <translation>XXXXXXXXXXXXXXXXXXXXXXX</translation>
    </message>
    <message>
      <source>LLD version:</source>
      <translation>Версия LLD:</translation>
    </message>
    <message>
      <source>X, XXXX, X, XX</source>
      <translation>X, XXXX, X, XX</translation>
    </message>
    <message>
      <source>Driver version:</source>
      <translation>Версия драйвера:</translation>
    </message>
    <message>
      <source>X, X, X, XXXX</source>
      <translation>X, X, X, XXXX</translation>
    </message>
    <message>
      <source>First scan on:</source>
      <translation>Первое сканирование:</translation>
    </message>
    <message>
      <source>XXXX XX XX</source>
      <translation>XXXX XX XX</translation>
    </message>
    <message>
      <source>Feed roller count:</source>
      <translation>Ролик подачи:</translation>
    </message>
    <message>
      <source>X</source>
      <translation>X</translation>
    </message>
    <message>
      <source>Separation roller count:</source>
      <translation>Ролик разделения:</translation>
    </message>
    <message>
      <source>XXXX</source>
      <translation>XXXX</translation>
    </message>
    <message>
      <source>Pick-up roller count:</source>
      <translation>Ролик захвата:</translation>
    </message>
    <message>
      <source>Count since last cleaned:</source>
      <translation>После последней чистки:</translation>
    </message>
    <message>
      <source>Total number of pages scanned:</source>
      <translation>Всего отсканировано страниц:</translation>
    </message>
    <message>
      <source>From ADF (simplex):</source>
      <translation>Из АПД (односторонние):</translation>
    </message>
    <message>
      <source>From ADF (duplex):</source>
      <translation>Из АПД (двусторонние):</translation>
    </message>
    <message>
      <source>Multifeed:</source>
      <translation>Многократная подача:</translation>
    </message>
    <message>
      <source>Jam:</source>
      <translation>Замятие:</translation>
    </message>
    <message>
      <source>&amp;Show maintenance reminders</source>
      <translation>&amp;Показывать напоминания об обслуживании</translation>
    </message>
    <message>
      <source>Check for &amp;firmware update</source>
      <translation>Проверять обновления &amp;микропрограммы</translation>
    </message>
    <message>
      <source>Update</source>
      <translation>Обновить</translation>
    </message>
    <message>
      <source>Tray position:</source>
      <translation>Положение лотка:</translation>
    </message>
    <message>
      <source>Power settings</source>
      <translation>Параметры питания</translation>
    </message>
    <message>
      <source>&amp;Sleep mode:</source>
      <translation>&amp;Спящий режим:</translation>
    </message>
    <message>
      <source> minute(s)</source>
      <translation> мин</translation>
    </message>
    <message>
      <source>&amp;Power off:</source>
      <translation>&amp;Выключение:</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleConfigPanelHWIP</name>
    <message>
      <source>Select to enable this option in hardware image processing</source>
      <translation>Выберите, чтобы включить этот параметр в аппаратной обработке изображений</translation>
    </message>
    <message>
      <source>Reduce moiré</source>
      <translation>Уменьшить муар</translation>
    </message>
    <message>
      <source>Crop to original &amp;&amp; Straighten image</source>
      <translation>Обрезать по оригиналу &amp;&amp; выровнять изображение</translation>
    </message>
    <message>
      <source>Rotate image</source>
      <translation>Повернуть изображение</translation>
    </message>
    <message>
      <source>Skip blank originals</source>
      <translation>Пропускать пустые оригиналы</translation>
    </message>
    <message>
      <source>Filter</source>
      <translation>Фильтр</translation>
    </message>
    <message>
      <source>Bit depth reduction</source>
      <translation>Снижение разрядности</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleDocPanel</name>
    <message>
      <source>&amp;Document handling:</source>
      <translation>&amp;Обработка документов:</translation>
    </message>
    <message>
      <source>Left</source>
      <translation>Слева</translation>
    </message>
    <message>
      <source>Center</source>
      <translation>По центру</translation>
    </message>
    <message>
      <source>Right</source>
      <translation>Справа</translation>
    </message>
    <message>
      <source>Detect &amp;stapled documents</source>
      <translation>Обнаруживать &amp;скреплённые документы</translation>
    </message>
    <message>
      <source>&amp;Detect double feeds</source>
      <translation>&amp;Обнаруживать двойную подачу</translation>
    </message>
    <message>
      <source>S&amp;ensitivity:</source>
      <translation>&amp;Чувствительность:</translation>
    </message>
    <message>
      <source>Normal</source>
      <translation>Обычная</translation>
    </message>
    <message>
      <source>Delicate</source>
      <translation>Бережно</translation>
    </message>
    <message>
      <source>Low</source>
      <translation>Низкая</translation>
    </message>
    <message>
      <source>High</source>
      <translation>Высокая</translation>
    </message>
    <message>
      <source>Se&amp;nsors:</source>
      <translation>Д&amp;атчики:</translation>
    </message>
    <message>
      <source>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
      <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Помогите выбрать значения этих параметров&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
  </context>
  <context>
    <name>NQScannerQTModuleImprPanel</name>
    <message>
      <source>Use imprinter</source>
      <translation>Использовать печать</translation>
    </message>
    <message>
      <source>Pre-imprinter</source>
      <translation>Препринтер</translation>
    </message>
    <message>
      <source>Post-imprinter</source>
      <translation>Постпринтер</translation>
    </message>
    <message>
      <source>Clean</source>
      <translation>Чистка</translation>
    </message>
    <message>
      <source>Remaining ink:</source>
      <translation>Осталось чернил:</translation>
    </message>
    <message>
      <source>0.00%</source>
      <translation>0.00%</translation>
    </message>
    <message>
      <source>&amp;Text format template:</source>
      <translation>&amp;Текстовый шаблон:</translation>
    </message>
    <message>
      <source>Date</source>
      <translation>Дата</translation>
    </message>
    <message>
      <source>Time</source>
      <translation>Время</translation>
    </message>
    <message>
      <source>Text to be printed</source>
      <translation>Текст для печати</translation>
    </message>
    <message>
      <source>Counter</source>
      <translation>Счётчик</translation>
    </message>
    <message>
      <source>&amp;Tokens</source>
      <translation>&amp;Маркеры</translation>
    </message>
    <message>
      <source>&amp;Orientation:</source>
      <translation>&amp;Ориентация:</translation>
    </message>
    <message>
      <source>Downward</source>
      <translation>Вниз</translation>
    </message>
    <message>
      <source>Stacked downward</source>
      <translation>Столбиком вниз</translation>
    </message>
    <message>
      <source>Upward</source>
      <translation>Вверх</translation>
    </message>
    <message>
      <source>Stacked upward</source>
      <translation>Столбиком вверх</translation>
    </message>
    <message>
      <source>&amp;Font:</source>
      <translation>&amp;Шрифт:</translation>
    </message>
    <message>
      <source>Normal</source>
      <translation>Обычный</translation>
    </message>
    <message>
      <source>Bold</source>
      <translation>Жирный</translation>
    </message>
    <message>
      <source>Underline</source>
      <translation>Подчёркнутый</translation>
    </message>
    <message>
      <source>Double</source>
      <translation>Двойной</translation>
    </message>
    <message>
      <source>&amp;Fixed width</source>
      <translation>&amp;Моноширинный</translation>
    </message>
    <message>
      <source>&amp;Print on:</source>
      <translation>&amp;Печатать на:</translation>
    </message>
    <message>
      <source>First page</source>
      <translation>Первой странице</translation>
    </message>
    <message>
      <source>All pages</source>
      <translation>Всех страницах</translation>
    </message>
    <message>
      <source>&amp;Counters</source>
      <translation>&amp;Счётчики</translation>
    </message>
    <message>
      <source>&amp;Counter digits:</source>
      <translation>&amp;Разрядов счётчика:</translation>
    </message>
    <message>
      <source> digit(s)</source>
      <translation> разряд(ов)</translation>
    </message>
    <message>
      <source>&amp;Start at:</source>
      <translation>&amp;Начать с:</translation>
    </message>
    <message>
      <source>&amp;Date and time</source>
      <translation>&amp;Дата и время</translation>
    </message>
    <message>
      <source>&amp;Date separator:</source>
      <translation>&amp;Разделитель даты:</translation>
    </message>
    <message>
      <source>None</source>
      <translation>Нет</translation>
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
      <translation>Пробел</translation>
    </message>
    <message>
      <source>&amp;Time Separator:</source>
      <translation>Ра&amp;зделитель времени:</translation>
    </message>
    <message>
      <source>&amp;Vertical start position:</source>
      <translation>&amp;Начальное положение по вертикали:</translation>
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
      <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;&lt;html&gt;&lt;body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400;"&gt;&lt;p style=" margin:0px;"&gt;&lt;a href="panel_impr_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Помогите выбрать значения этих параметров&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
  </context>
</TS>
